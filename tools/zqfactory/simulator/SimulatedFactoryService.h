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

#include "simulator/FactoryStore.h"

namespace zqfactory {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

class SimulatedFactoryService : public BnZqFactoryInterface {
public:
    static constexpr int32_t kErrorNotFound = 2;
    static constexpr int32_t kErrorStore = 5;
    static constexpr int32_t kErrorInvalidArgument = 22;
    // The OEM information area holds at most this many bytes per block.
    static constexpr int32_t kMaxOemBlock = 64 * 1024;

    explicit SimulatedFactoryService(std::unique_ptr<FactoryStore> store);

    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;

    // Resources and manufacture-specific operations.
    ::ndk::ScopedAStatus ReleaseFacHidlResource(int32_t* result) override;
    ::ndk::ScopedAStatus TrigerManuSpecificOper(int32_t operation, int32_t parameter,
                                                const std::string& data,
                                                IFacIntStrStr* result) override;
    ::ndk::ScopedAStatus ManuSpecificOperWithResult(int32_t operation, int32_t parameter,
                                                    const std::string& data,
                                                    IFacIntStrStr* result) override;
    // Device description.
    ::ndk::ScopedAStatus getApparatusModel(int32_t type, int32_t index,
                                           IFacIntStr* result) override;
    ::ndk::ScopedAStatus getBoundPlmnInfo(int32_t slot, int64_t plmn, IFacIntStr* result) override;
    ::ndk::ScopedAStatus getFuseState(int32_t* result) override;
    ::ndk::ScopedAStatus getI2cCheckInfo(int32_t bus, IFacIntStrStr* result) override;
    ::ndk::ScopedAStatus getManufactureFileName(IFacIntStr* result) override;
    ::ndk::ScopedAStatus getVersionAndTime(int32_t component, IFacIntStr* result) override;
    ::ndk::ScopedAStatus isFactoryVersion(bool* result) override;
    // Device information, test and MMI results, control flags: stored and read back.
    ::ndk::ScopedAStatus getDeviceInfo(int32_t item, IFacIntStr* result) override;
    ::ndk::ScopedAStatus setDeviceInfo(int32_t item, const std::string& value,
                                       int32_t* result) override;
    ::ndk::ScopedAStatus getTestResult(int32_t test, IFacIntStr* result) override;
    ::ndk::ScopedAStatus setTestResult(int32_t test, const std::string& value,
                                       int32_t* result) override;
    ::ndk::ScopedAStatus getMmiDeviceFeaturesCheckResult(int32_t feature, int32_t* result) override;
    ::ndk::ScopedAStatus getMmiDeviceSelfCheckResult(IFacIntStr* result) override;
    ::ndk::ScopedAStatus setMmiResult(int32_t item, int32_t value, int32_t* result) override;
    ::ndk::ScopedAStatus getControlFlag(int32_t flag, int32_t index, IFacIntStr* result) override;
    ::ndk::ScopedAStatus setControlFlag(int32_t flag, const std::string& value, int32_t index,
                                        int32_t* result) override;
    ::ndk::ScopedAStatus setCommandResult(const std::string& command, const std::string& output,
                                          int32_t code, IFacIntStr* result) override;
    // Modes.
    ::ndk::ScopedAStatus getManufactureMode(int32_t* result) override;
    ::ndk::ScopedAStatus getBackgroundDebugMode(int32_t* result) override;
    ::ndk::ScopedAStatus setBackgroundDebugMode(int32_t mode, const std::string& reason,
                                                int32_t* result) override;
    ::ndk::ScopedAStatus setLightSleep(int32_t enable, int32_t* result) override;
    ::ndk::ScopedAStatus lockBigCpu(int32_t lock, int32_t* result) override;
    // NV items.
    ::ndk::ScopedAStatus getNvBackupResult(int32_t* result) override;
    ::ndk::ScopedAStatus nv_common_read(int32_t item, const std::string& key, int32_t length,
                                        IFacIntStr* result) override;
    ::ndk::ScopedAStatus nv_common_write(int32_t item, const std::string& key, int32_t length,
                                         const std::string& value, int32_t* result) override;
    // The OEM information area: blocks of bytes by id (and sub-id for the _reused variants).
    ::ndk::ScopedAStatus oeminfo_Read(int32_t id, int32_t size, IFacIntByte* result) override;
    ::ndk::ScopedAStatus oeminfo_Read_reused(int32_t id, int32_t subId, int32_t size,
                                             IFacIntByte* result) override;
    ::ndk::ScopedAStatus oeminfo_erase(int32_t id, int32_t* result) override;
    ::ndk::ScopedAStatus oeminfo_erase_reused(int32_t id, int32_t subId, int32_t* result) override;
    ::ndk::ScopedAStatus oeminfo_write(int32_t id, int32_t size, const std::vector<uint8_t>& data,
                                       int32_t* result) override;
    ::ndk::ScopedAStatus oeminfo_write_reused(int32_t id, int32_t subId, int32_t size,
                                              const std::vector<uint8_t>& data,
                                              int32_t* result) override;
    ::ndk::ScopedAStatus oeminfo_getinfo(int32_t id, IOemIntIntInt* result) override;
    // SoC information.
    ::ndk::ScopedAStatus rtSetSocInfo(const std::string& key, const std::string& value,
                                      int32_t* result) override;
    ::ndk::ScopedAStatus rtGetSocInfo(const std::string& key, IFacIntStr* result) override;
    ::ndk::ScopedAStatus socVoltageOffsetByID(int32_t id, IFacIntStr* result) override;
    // Fmd data, operations and environment: logged.
    ::ndk::ScopedAStatus operationFmdEnvironment(int32_t operation, const std::string& key,
                                                 const std::string& value,
                                                 int32_t* result) override;
    ::ndk::ScopedAStatus sendFmdData(const FmdMsg& message, int32_t* result) override;
    ::ndk::ScopedAStatus sendFmdOperation(const FmdCmdData& command, int32_t* result) override;
    // Hardware tests and controls, simulated.
    ::ndk::ScopedAStatus rtFpgaTest(const std::string& command, int32_t parameter,
                                    IFacIntStr* result) override;
    ::ndk::ScopedAStatus usbPlugControl(const std::string& command, IFacIntStr* result) override;
    ::ndk::ScopedAStatus vr_command_test(const std::string& command, int32_t arg1, int32_t arg2,
                                         int32_t arg3, IFacIntStr* result) override;
    ::ndk::ScopedAStatus setWifiCommand(const std::string& command, const std::string& parameter,
                                        int32_t mode, IFacBoolStr* result) override;
    ::ndk::ScopedAStatus rtMapperTest(const std::string& parameter, IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtDDRTest(const std::string& mode, const std::string& size,
                                   const std::string& pattern, IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtEmmcStressAgingTest(const std::string& mode, const std::string& duration,
                                               const std::string& pattern,
                                               IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtStorageJoblessTest(const std::string& mode, const std::string& parameter,
                                              IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtStorageTestJudge(const std::string& parameter,
                                            IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtWatchdogCtrl(const std::string& command, IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtJtagCtrl(const std::string& command, IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtSocTest(const std::string& test, const std::string& parameter,
                                   IFacIntStr* result) override;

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
