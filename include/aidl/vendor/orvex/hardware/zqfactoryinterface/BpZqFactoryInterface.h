// The client side: turns each call into one binder transaction to a remote service.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/Export.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// A proxy adds nothing to the values it carries. When the service does not know a method and a
// fallback is registered, the fallback answers instead. Safe to use from many threads at once.
class ZQFACTORY_EXPORT BpZqFactoryInterface : public ::ndk::BpCInterface<IZqFactoryInterface> {
public:
    // Keeps a strong reference to the binder, so the remote object's handle stays valid for as
    // long as the proxy lives. Nothing in the signature can report a binder that is null or
    // belongs to another interface, so obtain proxies through IZqFactoryInterface::fromBinder,
    // which sorts those cases out first and hands back an empty reference. The constructor is
    // explicit so that a bare SpAIBinder never turns into a proxy by accident. A new proxy starts
    // with both caches unset: two proxies made for one remote each ask it for version and hash
    // once for themselves.
    explicit BpZqFactoryInterface(const ::ndk::SpAIBinder& binder);
    // Runs when the last shared_ptr to the proxy goes, and drops the proxy's hold on the binder
    // together with both cached answers; a proxy made later for the same service has to query
    // again. No call may still be running on the object at that point, since a hash query would be
    // holding cachedHashMutex while it is destroyed. Callers on several threads should therefore
    // each keep their own shared_ptr copy for the length of a call. The atomic and the mutex also
    // make the class impossible to copy, so a proxy is shared by reference, not duplicated.
    ~BpZqFactoryInterface() override;

    ::ndk::ScopedAStatus ReleaseFacHidlResource(int32_t* result) override;
    ::ndk::ScopedAStatus TrigerManuSpecificOper(int32_t operation, int32_t parameter,
                                                const std::string& data,
                                                IFacIntStrStr* result) override;
    ::ndk::ScopedAStatus ManuSpecificOperWithResult(int32_t operation, int32_t parameter,
                                                    const std::string& data,
                                                    IFacIntStrStr* result) override;
    ::ndk::ScopedAStatus getApparatusModel(int32_t type, int32_t index,
                                           IFacIntStr* result) override;
    ::ndk::ScopedAStatus getBackgroundDebugMode(int32_t* result) override;
    ::ndk::ScopedAStatus getBoundPlmnInfo(int32_t slot, int64_t plmn, IFacIntStr* result) override;
    ::ndk::ScopedAStatus getControlFlag(int32_t flag, int32_t index, IFacIntStr* result) override;
    ::ndk::ScopedAStatus getDeviceInfo(int32_t item, IFacIntStr* result) override;
    ::ndk::ScopedAStatus getFuseState(int32_t* result) override;
    ::ndk::ScopedAStatus getI2cCheckInfo(int32_t bus, IFacIntStrStr* result) override;
    ::ndk::ScopedAStatus getManufactureFileName(IFacIntStr* result) override;
    ::ndk::ScopedAStatus getManufactureMode(int32_t* result) override;
    ::ndk::ScopedAStatus getMmiDeviceFeaturesCheckResult(int32_t feature, int32_t* result) override;
    ::ndk::ScopedAStatus getMmiDeviceSelfCheckResult(IFacIntStr* result) override;
    ::ndk::ScopedAStatus getNvBackupResult(int32_t* result) override;
    ::ndk::ScopedAStatus getTestResult(int32_t test, IFacIntStr* result) override;
    ::ndk::ScopedAStatus getVersionAndTime(int32_t component, IFacIntStr* result) override;
    ::ndk::ScopedAStatus isFactoryVersion(bool* result) override;
    ::ndk::ScopedAStatus rtFpgaTest(const std::string& command, int32_t parameter,
                                    IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtSetSocInfo(const std::string& key, const std::string& value,
                                      int32_t* result) override;
    ::ndk::ScopedAStatus operationFmdEnvironment(int32_t operation, const std::string& key,
                                                 const std::string& value,
                                                 int32_t* result) override;
    ::ndk::ScopedAStatus sendFmdData(const FmdMsg& message, int32_t* result) override;
    ::ndk::ScopedAStatus sendFmdOperation(const FmdCmdData& command, int32_t* result) override;
    ::ndk::ScopedAStatus setBackgroundDebugMode(int32_t mode, const std::string& reason,
                                                int32_t* result) override;
    ::ndk::ScopedAStatus setCommandResult(const std::string& command, const std::string& output,
                                          int32_t code, IFacIntStr* result) override;
    ::ndk::ScopedAStatus setControlFlag(int32_t flag, const std::string& value, int32_t index,
                                        int32_t* result) override;
    ::ndk::ScopedAStatus setDeviceInfo(int32_t item, const std::string& value,
                                       int32_t* result) override;
    ::ndk::ScopedAStatus setLightSleep(int32_t enable, int32_t* result) override;
    ::ndk::ScopedAStatus setMmiResult(int32_t item, int32_t value, int32_t* result) override;
    ::ndk::ScopedAStatus setTestResult(int32_t test, const std::string& value,
                                       int32_t* result) override;
    ::ndk::ScopedAStatus usbPlugControl(const std::string& command, IFacIntStr* result) override;
    ::ndk::ScopedAStatus vr_command_test(const std::string& command, int32_t arg1, int32_t arg2,
                                         int32_t arg3, IFacIntStr* result) override;
    ::ndk::ScopedAStatus nv_common_read(int32_t item, const std::string& key, int32_t length,
                                        IFacIntStr* result) override;
    ::ndk::ScopedAStatus nv_common_write(int32_t item, const std::string& key, int32_t length,
                                         const std::string& value, int32_t* result) override;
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
    ::ndk::ScopedAStatus rtGetSocInfo(const std::string& key, IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtJtagCtrl(const std::string& command, IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtSocTest(const std::string& test, const std::string& parameter,
                                   IFacIntStr* result) override;
    ::ndk::ScopedAStatus socVoltageOffsetByID(int32_t id, IFacIntStr* result) override;
    ::ndk::ScopedAStatus lockBigCpu(int32_t lock, int32_t* result) override;
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* result) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* result) override;

private:
    // The remote's answers to the version queries, kept once one succeeds. -1 and "-1" mean
    // nothing is kept. The version is atomic because racing queries both store their answer.
    std::atomic<int32_t> cachedVersion{-1};
    // Read and written under cachedHashMutex, because a std::string, unlike the atomic version,
    // cannot be read while another thread assigns it. Say threads A and B both ask for the hash
    // first: A takes the lock, finds "-1", makes the transaction and stores the answer; B waits,
    // then finds something other than "-1" and returns it without a transaction. If A's call
    // fails, "-1" stays and B tries for itself. The marker cannot be mistaken for a hash of the
    // form this interface uses, which is 40 hexadecimal digits.
    std::string cachedHash = "-1";
    // Held across the whole hash query, transaction included, so racing queries make one call.
    std::mutex cachedHashMutex;
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
