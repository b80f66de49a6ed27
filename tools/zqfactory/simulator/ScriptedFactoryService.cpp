#include "simulator/ScriptedFactoryService.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "control/ServiceControl.h"
#include "values/MethodCommands.h"
#include "values/ValueText.h"

namespace zqfactory {
namespace {

Json statusJson(const ::ndk::ScopedAStatus& status) {
    if (status.isOk()) return Json();
    const char* message = status.getMessage();
    return Json{{"exception", status.getExceptionCode()},
                {"serviceSpecific", status.getServiceSpecificError()},
                {"status", status.getStatus()},
                {"message", stringJson(message != nullptr ? message : "")}};
}

int64_t microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace

ScriptedFactoryService::ScriptedFactoryService(std::shared_ptr<IZqFactoryInterface> store,
                                               size_t journalLimit)
    : mStore(std::move(store)), mJournal(journalLimit) {}

template <auto Method, typename Result, typename... Args>
::ndk::ScopedAStatus ScriptedFactoryService::handle(Result* result, const Args&... args) {
    static const MethodCommand* const command = findMethodCommand(MethodCode<Method>::value);
    const auto started = std::chrono::steady_clock::now();
    JournalEntry entry;
    entry.timeUs = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    entry.pid = AIBinder_getCallingPid();
    entry.uid = AIBinder_getCallingUid();
    entry.method = command->name;
    entry.args = Json::object();
    [[maybe_unused]] size_t next = 0;
    ((entry.args[command->parameters[next++].name] = ValueText<Args>::toJson(args)), ...);

    const Decision decision = mRules.decide(entry.method, entry.args);
    entry.rule = decision.ruleId;
    if (decision.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(decision.delayMs));
    const Answer& answer = decision.answer;
    ::ndk::ScopedAStatus status = ::ndk::ScopedAStatus::ok();
    switch (answer.kind) {
        case Answer::Kind::kDie:
            std::fprintf(stderr, "zqfactory: ending during %s, as rule %s says\n",
                         entry.method.c_str(), readable(decision.ruleId).c_str());
            std::fflush(stderr);
            _exit(kExitDied);
        case Answer::Kind::kHang:
            mRules.waitWhilePresent(decision.serial);
            status = (static_cast<IZqFactoryInterface&>(*mStore).*Method)(args..., result);
            break;
        case Answer::Kind::kStore:
            status = (static_cast<IZqFactoryInterface&>(*mStore).*Method)(args..., result);
            break;
        case Answer::Kind::kResult: {
            std::string error;
            // The scenario was checked against the result's kind when it was read.
            if (!ValueText<Result>::fromJson(answer.result, result, "result", &error)) {
                status = ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE,
                                                                            error.c_str());
            }
            break;
        }
        case Answer::Kind::kServiceError:
            status = ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                answer.code, answer.message.c_str());
            break;
        case Answer::Kind::kException:
            status = ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(answer.code,
                                                                        answer.message.c_str());
            break;
    }
    entry.status = statusJson(status);
    if (status.isOk()) entry.result = ValueText<Result>::toJson(*result);
    entry.durationUs = microsecondsSince(started);
    const JournalEntry kept = mJournal.record(std::move(entry));
    if (mMonitors != nullptr) mMonitors->publish(kept);
    return status;
}

binder_status_t ScriptedFactoryService::handleShellCommand(int in, int out, int err,
                                                           const char** argv, uint32_t argc) {
    return runControl(in, out, err, argv, argc, mRules, mJournal);
}

binder_status_t ScriptedFactoryService::dump(int fd, const char** args, uint32_t numArgs) {
    const binder_status_t status = mStore->dump(fd, args, numArgs);
    if (status != STATUS_OK) return status;
    const std::string summary =
        "  scenario rules: " + std::to_string(mRules.list().size()) +
        "\n  calls received: " + std::to_string(mJournal.received()) + "\n  monitors watching: " +
        std::to_string(mMonitors != nullptr ? mMonitors->watching() : 0) + "\n";
    return write(fd, summary.data(), summary.size()) == static_cast<ssize_t>(summary.size())
               ? STATUS_OK
               : STATUS_UNKNOWN_ERROR;
}

::ndk::ScopedAStatus ScriptedFactoryService::ReleaseFacHidlResource(int32_t* result) {
    return handle<&IZqFactoryInterface::ReleaseFacHidlResource>(result);
}

::ndk::ScopedAStatus ScriptedFactoryService::TrigerManuSpecificOper(int32_t operation,
                                                                    int32_t parameter,
                                                                    const std::string& data,
                                                                    IFacIntStrStr* result) {
    return handle<&IZqFactoryInterface::TrigerManuSpecificOper>(result, operation, parameter, data);
}

::ndk::ScopedAStatus ScriptedFactoryService::ManuSpecificOperWithResult(int32_t operation,
                                                                        int32_t parameter,
                                                                        const std::string& data,
                                                                        IFacIntStrStr* result) {
    return handle<&IZqFactoryInterface::ManuSpecificOperWithResult>(result, operation, parameter,
                                                                    data);
}

::ndk::ScopedAStatus ScriptedFactoryService::getApparatusModel(int32_t type, int32_t index,
                                                               IFacIntStr* result) {
    return handle<&IZqFactoryInterface::getApparatusModel>(result, type, index);
}

::ndk::ScopedAStatus ScriptedFactoryService::getBoundPlmnInfo(int32_t slot, int64_t plmn,
                                                              IFacIntStr* result) {
    return handle<&IZqFactoryInterface::getBoundPlmnInfo>(result, slot, plmn);
}

::ndk::ScopedAStatus ScriptedFactoryService::getFuseState(int32_t* result) {
    return handle<&IZqFactoryInterface::getFuseState>(result);
}

::ndk::ScopedAStatus ScriptedFactoryService::getI2cCheckInfo(int32_t bus, IFacIntStrStr* result) {
    return handle<&IZqFactoryInterface::getI2cCheckInfo>(result, bus);
}

::ndk::ScopedAStatus ScriptedFactoryService::getManufactureFileName(IFacIntStr* result) {
    return handle<&IZqFactoryInterface::getManufactureFileName>(result);
}

::ndk::ScopedAStatus ScriptedFactoryService::getVersionAndTime(int32_t component,
                                                               IFacIntStr* result) {
    return handle<&IZqFactoryInterface::getVersionAndTime>(result, component);
}

::ndk::ScopedAStatus ScriptedFactoryService::isFactoryVersion(bool* result) {
    return handle<&IZqFactoryInterface::isFactoryVersion>(result);
}

::ndk::ScopedAStatus ScriptedFactoryService::getDeviceInfo(int32_t item, IFacIntStr* result) {
    return handle<&IZqFactoryInterface::getDeviceInfo>(result, item);
}

::ndk::ScopedAStatus ScriptedFactoryService::setDeviceInfo(int32_t item, const std::string& value,
                                                           int32_t* result) {
    return handle<&IZqFactoryInterface::setDeviceInfo>(result, item, value);
}

::ndk::ScopedAStatus ScriptedFactoryService::getTestResult(int32_t test, IFacIntStr* result) {
    return handle<&IZqFactoryInterface::getTestResult>(result, test);
}

::ndk::ScopedAStatus ScriptedFactoryService::setTestResult(int32_t test, const std::string& value,
                                                           int32_t* result) {
    return handle<&IZqFactoryInterface::setTestResult>(result, test, value);
}

::ndk::ScopedAStatus ScriptedFactoryService::getMmiDeviceFeaturesCheckResult(int32_t feature,
                                                                             int32_t* result) {
    return handle<&IZqFactoryInterface::getMmiDeviceFeaturesCheckResult>(result, feature);
}

::ndk::ScopedAStatus ScriptedFactoryService::getMmiDeviceSelfCheckResult(IFacIntStr* result) {
    return handle<&IZqFactoryInterface::getMmiDeviceSelfCheckResult>(result);
}

::ndk::ScopedAStatus ScriptedFactoryService::setMmiResult(int32_t item, int32_t value,
                                                          int32_t* result) {
    return handle<&IZqFactoryInterface::setMmiResult>(result, item, value);
}

::ndk::ScopedAStatus ScriptedFactoryService::getControlFlag(int32_t flag, int32_t index,
                                                            IFacIntStr* result) {
    return handle<&IZqFactoryInterface::getControlFlag>(result, flag, index);
}

::ndk::ScopedAStatus ScriptedFactoryService::setControlFlag(int32_t flag, const std::string& value,
                                                            int32_t index, int32_t* result) {
    return handle<&IZqFactoryInterface::setControlFlag>(result, flag, value, index);
}

::ndk::ScopedAStatus ScriptedFactoryService::setCommandResult(const std::string& command,
                                                              const std::string& output,
                                                              int32_t code, IFacIntStr* result) {
    return handle<&IZqFactoryInterface::setCommandResult>(result, command, output, code);
}

::ndk::ScopedAStatus ScriptedFactoryService::getManufactureMode(int32_t* result) {
    return handle<&IZqFactoryInterface::getManufactureMode>(result);
}

::ndk::ScopedAStatus ScriptedFactoryService::getBackgroundDebugMode(int32_t* result) {
    return handle<&IZqFactoryInterface::getBackgroundDebugMode>(result);
}

::ndk::ScopedAStatus ScriptedFactoryService::setBackgroundDebugMode(int32_t mode,
                                                                    const std::string& reason,
                                                                    int32_t* result) {
    return handle<&IZqFactoryInterface::setBackgroundDebugMode>(result, mode, reason);
}

::ndk::ScopedAStatus ScriptedFactoryService::setLightSleep(int32_t enable, int32_t* result) {
    return handle<&IZqFactoryInterface::setLightSleep>(result, enable);
}

::ndk::ScopedAStatus ScriptedFactoryService::lockBigCpu(int32_t lock, int32_t* result) {
    return handle<&IZqFactoryInterface::lockBigCpu>(result, lock);
}

::ndk::ScopedAStatus ScriptedFactoryService::getNvBackupResult(int32_t* result) {
    return handle<&IZqFactoryInterface::getNvBackupResult>(result);
}

::ndk::ScopedAStatus ScriptedFactoryService::nv_common_read(int32_t item, const std::string& key,
                                                            int32_t length, IFacIntStr* result) {
    return handle<&IZqFactoryInterface::nv_common_read>(result, item, key, length);
}

::ndk::ScopedAStatus ScriptedFactoryService::nv_common_write(int32_t item, const std::string& key,
                                                             int32_t length,
                                                             const std::string& value,
                                                             int32_t* result) {
    return handle<&IZqFactoryInterface::nv_common_write>(result, item, key, length, value);
}

::ndk::ScopedAStatus ScriptedFactoryService::oeminfo_Read(int32_t id, int32_t size,
                                                          IFacIntByte* result) {
    return handle<&IZqFactoryInterface::oeminfo_Read>(result, id, size);
}

::ndk::ScopedAStatus ScriptedFactoryService::oeminfo_Read_reused(int32_t id, int32_t subId,
                                                                 int32_t size,
                                                                 IFacIntByte* result) {
    return handle<&IZqFactoryInterface::oeminfo_Read_reused>(result, id, subId, size);
}

::ndk::ScopedAStatus ScriptedFactoryService::oeminfo_erase(int32_t id, int32_t* result) {
    return handle<&IZqFactoryInterface::oeminfo_erase>(result, id);
}

::ndk::ScopedAStatus ScriptedFactoryService::oeminfo_erase_reused(int32_t id, int32_t subId,
                                                                  int32_t* result) {
    return handle<&IZqFactoryInterface::oeminfo_erase_reused>(result, id, subId);
}

::ndk::ScopedAStatus ScriptedFactoryService::oeminfo_write(int32_t id, int32_t size,
                                                           const std::vector<uint8_t>& data,
                                                           int32_t* result) {
    return handle<&IZqFactoryInterface::oeminfo_write>(result, id, size, data);
}

::ndk::ScopedAStatus ScriptedFactoryService::oeminfo_write_reused(int32_t id, int32_t subId,
                                                                  int32_t size,
                                                                  const std::vector<uint8_t>& data,
                                                                  int32_t* result) {
    return handle<&IZqFactoryInterface::oeminfo_write_reused>(result, id, subId, size, data);
}

::ndk::ScopedAStatus ScriptedFactoryService::oeminfo_getinfo(int32_t id, IOemIntIntInt* result) {
    return handle<&IZqFactoryInterface::oeminfo_getinfo>(result, id);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtSetSocInfo(const std::string& key,
                                                          const std::string& value,
                                                          int32_t* result) {
    return handle<&IZqFactoryInterface::rtSetSocInfo>(result, key, value);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtGetSocInfo(const std::string& key,
                                                          IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtGetSocInfo>(result, key);
}

::ndk::ScopedAStatus ScriptedFactoryService::socVoltageOffsetByID(int32_t id, IFacIntStr* result) {
    return handle<&IZqFactoryInterface::socVoltageOffsetByID>(result, id);
}

::ndk::ScopedAStatus ScriptedFactoryService::operationFmdEnvironment(int32_t operation,
                                                                     const std::string& key,
                                                                     const std::string& value,
                                                                     int32_t* result) {
    return handle<&IZqFactoryInterface::operationFmdEnvironment>(result, operation, key, value);
}

::ndk::ScopedAStatus ScriptedFactoryService::sendFmdData(const FmdMsg& message, int32_t* result) {
    return handle<&IZqFactoryInterface::sendFmdData>(result, message);
}

::ndk::ScopedAStatus ScriptedFactoryService::sendFmdOperation(const FmdCmdData& command,
                                                              int32_t* result) {
    return handle<&IZqFactoryInterface::sendFmdOperation>(result, command);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtFpgaTest(const std::string& command,
                                                        int32_t parameter, IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtFpgaTest>(result, command, parameter);
}

::ndk::ScopedAStatus ScriptedFactoryService::usbPlugControl(const std::string& command,
                                                            IFacIntStr* result) {
    return handle<&IZqFactoryInterface::usbPlugControl>(result, command);
}

::ndk::ScopedAStatus ScriptedFactoryService::vr_command_test(const std::string& command,
                                                             int32_t arg1, int32_t arg2,
                                                             int32_t arg3, IFacIntStr* result) {
    return handle<&IZqFactoryInterface::vr_command_test>(result, command, arg1, arg2, arg3);
}

::ndk::ScopedAStatus ScriptedFactoryService::setWifiCommand(const std::string& command,
                                                            const std::string& parameter,
                                                            int32_t mode, IFacBoolStr* result) {
    return handle<&IZqFactoryInterface::setWifiCommand>(result, command, parameter, mode);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtMapperTest(const std::string& parameter,
                                                          IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtMapperTest>(result, parameter);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtDDRTest(const std::string& mode,
                                                       const std::string& size,
                                                       const std::string& pattern,
                                                       IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtDDRTest>(result, mode, size, pattern);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtEmmcStressAgingTest(const std::string& mode,
                                                                   const std::string& duration,
                                                                   const std::string& pattern,
                                                                   IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtEmmcStressAgingTest>(result, mode, duration, pattern);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtStorageJoblessTest(const std::string& mode,
                                                                  const std::string& parameter,
                                                                  IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtStorageJoblessTest>(result, mode, parameter);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtStorageTestJudge(const std::string& parameter,
                                                                IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtStorageTestJudge>(result, parameter);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtWatchdogCtrl(const std::string& command,
                                                            IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtWatchdogCtrl>(result, command);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtJtagCtrl(const std::string& command,
                                                        IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtJtagCtrl>(result, command);
}

::ndk::ScopedAStatus ScriptedFactoryService::rtSocTest(const std::string& test,
                                                       const std::string& parameter,
                                                       IFacIntStr* result) {
    return handle<&IZqFactoryInterface::rtSocTest>(result, test, parameter);
}

}  // namespace zqfactory
