// A factory service for development without hardware. It keeps the device's factory state in a
// FactoryStore and answers the hardware tests with deterministic simulated results: the same
// inputs always give the same answer.
//
// Conventions of the answers:
// - an IFacIntStr / IFacIntStrStr / IFacIntByte result's intValue is 0 on success;
// - a write answers 0;
// - reading what was never written, or an argument out of range, is a service-specific error
//   (2 not found, 22 invalid argument, 5 the store failed) with a message saying what;
// - a store that cannot be read or written answers 5, never "not found" or a default value.
#pragma once

#include <memory>
#include <string>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BnZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodList.h>

#include "simulator/FactoryStore.h"

namespace zqfactory {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

class SimulatedFactoryService : public zqfactoryinterface::BnZqFactoryInterface {
public:
    static constexpr int32_t kErrorNotFound = 2;
    static constexpr int32_t kErrorStore = 5;
    static constexpr int32_t kErrorInvalidArgument = 22;
    // The OEM information area holds at most this many bytes per block.
    static constexpr int32_t kMaxOemBlock = 64 * 1024;

    // The records by the names the method list's declarations use.
    using FmdCmdData = zqfactoryinterface::FmdCmdData;
    using FmdMsg = zqfactoryinterface::FmdMsg;
    using IFacBoolStr = zqfactoryinterface::IFacBoolStr;
    using IFacIntByte = zqfactoryinterface::IFacIntByte;
    using IFacIntStr = zqfactoryinterface::IFacIntStr;
    using IFacIntStrStr = zqfactoryinterface::IFacIntStrStr;
    using IOemIntIntInt = zqfactoryinterface::IOemIntIntInt;

    // A count or a size as an int32 field of an answer carries it: at most INT32_MAX, never
    // wrapped to a small or negative number (32769 full OEM blocks of one id pass 2^31 bytes).
    static int32_t int32Field(uint64_t count);

    explicit SimulatedFactoryService(std::unique_ptr<FactoryStore> store);

    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;

    // The 53 methods as the list declares them, each answered in SimulatedFactoryService.cpp.
    ZQFACTORY_METHODS(ZQFACTORY_OVERRIDE_DECLARATION)

private:
    ::ndk::ScopedAStatus storeText(Space space, int64_t id, const std::string& key,
                                   const std::string& value, int32_t* result);
    ::ndk::ScopedAStatus readText(Space space, int64_t id, const std::string& key,
                                  const std::string& what, IFacIntStr* result);
    ::ndk::ScopedAStatus setSetting(const std::string& key, int32_t value, int32_t* result);
    // A stored number, or the fallback when it was never set.
    Stored<int32_t> setting(const std::string& key, int32_t fallback);
    ::ndk::ScopedAStatus answerSetting(const std::string& key, int32_t fallback, int32_t* result);
    ::ndk::ScopedAStatus readOem(int32_t id, int32_t subId, int32_t size, IFacIntByte* result);
    ::ndk::ScopedAStatus writeOem(int32_t id, int32_t subId, int32_t size,
                                  const std::vector<uint8_t>& data, int32_t* result);
    ::ndk::ScopedAStatus eraseOem(int32_t id, int32_t subId, int32_t* result);
    ::ndk::ScopedAStatus storeFailure(const std::string& error);
    // A two-state control (watchdog, JTAG, USB) driven by commands, remembered in the store.
    ::ndk::ScopedAStatus control(const std::string& name, const std::string& command,
                                 const char* onCommand, const char* offCommand, IFacIntStr* result);

    std::unique_ptr<FactoryStore> mStore;
};

}  // namespace zqfactory
