// The simulator as a test double: in front of the store-backed service, each call is matched
// against the scenario's rules (which may answer, fail, delay, die or hang instead), recorded in
// the journal, and shown to the monitors. Calls no rule answers get the store's own answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BnZqFactoryInterface.h>

#include "control/CallJournal.h"
#include "control/CallMonitors.h"
#include "control/ScenarioRules.h"

namespace zqfactory {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

class ScriptedFactoryService : public BnZqFactoryInterface {
public:
    // A rule's "die" ends the process with this status, as a crash that says why would.
    static constexpr int kExitDied = 70;

    ScriptedFactoryService(std::shared_ptr<IZqFactoryInterface> store, size_t journalLimit);

    ScenarioRules& rules() { return mRules; }
    CallJournal& journal() { return mJournal; }
    // Told of each call once it is answered. Set before the service is published.
    void setMonitors(CallMonitors* monitors) { mMonitors = monitors; }

    // The control commands of `zqfactory ctl` (ServiceControl.h).
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override;
    // The store's dump and the scenario's state.
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;

    ::ndk::ScopedAStatus ReleaseFacHidlResource(int32_t* result) override;
    ::ndk::ScopedAStatus TrigerManuSpecificOper(int32_t operation, int32_t parameter,
                                                const std::string& data,
                                                IFacIntStrStr* result) override;
    ::ndk::ScopedAStatus ManuSpecificOperWithResult(int32_t operation, int32_t parameter,
                                                    const std::string& data,
                                                    IFacIntStrStr* result) override;
    ::ndk::ScopedAStatus getApparatusModel(int32_t type, int32_t index,
                                           IFacIntStr* result) override;
    ::ndk::ScopedAStatus getBoundPlmnInfo(int32_t slot, int64_t plmn, IFacIntStr* result) override;
    ::ndk::ScopedAStatus getFuseState(int32_t* result) override;
    ::ndk::ScopedAStatus getI2cCheckInfo(int32_t bus, IFacIntStrStr* result) override;
    ::ndk::ScopedAStatus getManufactureFileName(IFacIntStr* result) override;
    ::ndk::ScopedAStatus getVersionAndTime(int32_t component, IFacIntStr* result) override;
    ::ndk::ScopedAStatus isFactoryVersion(bool* result) override;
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
    ::ndk::ScopedAStatus getManufactureMode(int32_t* result) override;
    ::ndk::ScopedAStatus getBackgroundDebugMode(int32_t* result) override;
    ::ndk::ScopedAStatus setBackgroundDebugMode(int32_t mode, const std::string& reason,
                                                int32_t* result) override;
    ::ndk::ScopedAStatus setLightSleep(int32_t enable, int32_t* result) override;
    ::ndk::ScopedAStatus lockBigCpu(int32_t lock, int32_t* result) override;
    ::ndk::ScopedAStatus getNvBackupResult(int32_t* result) override;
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
    ::ndk::ScopedAStatus rtSetSocInfo(const std::string& key, const std::string& value,
                                      int32_t* result) override;
    ::ndk::ScopedAStatus rtGetSocInfo(const std::string& key, IFacIntStr* result) override;
    ::ndk::ScopedAStatus socVoltageOffsetByID(int32_t id, IFacIntStr* result) override;
    ::ndk::ScopedAStatus operationFmdEnvironment(int32_t operation, const std::string& key,
                                                 const std::string& value,
                                                 int32_t* result) override;
    ::ndk::ScopedAStatus sendFmdData(const FmdMsg& message, int32_t* result) override;
    ::ndk::ScopedAStatus sendFmdOperation(const FmdCmdData& command, int32_t* result) override;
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
    template <auto Method, typename Result, typename... Args>
    ::ndk::ScopedAStatus handle(Result* result, const Args&... args);

    const std::shared_ptr<IZqFactoryInterface> mStore;
    ScenarioRules mRules;
    CallJournal mJournal;
    CallMonitors* mMonitors = nullptr;
};

}  // namespace zqfactory
