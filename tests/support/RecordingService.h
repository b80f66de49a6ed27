// A service that records every call it receives and answers as a test tells it to.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BnZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

class RecordingService : public BnZqFactoryInterface {
public:
    struct Call {
        transaction_code_t code;
        // std::tuple of the decoded inputs, by value, in declaration order.
        std::any inputs;
    };

    // How a method answers: the value stored into its result (none leaves it untouched) and
    // the status it returns (OK when unset).
    struct Answer {
        std::any result;
        std::function<::ndk::ScopedAStatus()> status;
        // When set and it refuses the inputs, the call answers EX_ILLEGAL_ARGUMENT instead.
        std::function<bool(const std::any& inputs)> accepts;
    };

    void setAnswer(transaction_code_t code, Answer answer);
    // Whether calls are kept for calls() and lastInputs(); long runs turn it off.
    void setKeepCalls(bool keep);
    // Runs on the binder thread inside every call, before the answer is given.
    void setOnCall(std::function<void(transaction_code_t)> onCall);

    std::vector<Call> calls() const;
    size_t callCount() const;
    void clearCalls();

    template <typename Inputs>
    Inputs lastInputs() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::any_cast<Inputs>(mCalls.back().inputs);
    }

    ::ndk::ScopedAStatus ReleaseFacHidlResource(int32_t* result) override {
        return answer<&IZqFactoryInterface::ReleaseFacHidlResource>(result);
    }
    ::ndk::ScopedAStatus TrigerManuSpecificOper(int32_t operation, int32_t parameter,
                                                const std::string& data,
                                                IFacIntStrStr* result) override {
        return answer<&IZqFactoryInterface::TrigerManuSpecificOper>(result, operation, parameter,
                                                                    data);
    }
    ::ndk::ScopedAStatus ManuSpecificOperWithResult(int32_t operation, int32_t parameter,
                                                    const std::string& data,
                                                    IFacIntStrStr* result) override {
        return answer<&IZqFactoryInterface::ManuSpecificOperWithResult>(result, operation,
                                                                        parameter, data);
    }
    ::ndk::ScopedAStatus getApparatusModel(int32_t type, int32_t index,
                                           IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::getApparatusModel>(result, type, index);
    }
    ::ndk::ScopedAStatus getBackgroundDebugMode(int32_t* result) override {
        return answer<&IZqFactoryInterface::getBackgroundDebugMode>(result);
    }
    ::ndk::ScopedAStatus getBoundPlmnInfo(int32_t slot, int64_t plmn, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::getBoundPlmnInfo>(result, slot, plmn);
    }
    ::ndk::ScopedAStatus getControlFlag(int32_t flag, int32_t index, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::getControlFlag>(result, flag, index);
    }
    ::ndk::ScopedAStatus getDeviceInfo(int32_t item, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::getDeviceInfo>(result, item);
    }
    ::ndk::ScopedAStatus getFuseState(int32_t* result) override {
        return answer<&IZqFactoryInterface::getFuseState>(result);
    }
    ::ndk::ScopedAStatus getI2cCheckInfo(int32_t bus, IFacIntStrStr* result) override {
        return answer<&IZqFactoryInterface::getI2cCheckInfo>(result, bus);
    }
    ::ndk::ScopedAStatus getManufactureFileName(IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::getManufactureFileName>(result);
    }
    ::ndk::ScopedAStatus getManufactureMode(int32_t* result) override {
        return answer<&IZqFactoryInterface::getManufactureMode>(result);
    }
    ::ndk::ScopedAStatus getMmiDeviceFeaturesCheckResult(int32_t feature,
                                                         int32_t* result) override {
        return answer<&IZqFactoryInterface::getMmiDeviceFeaturesCheckResult>(result, feature);
    }
    ::ndk::ScopedAStatus getMmiDeviceSelfCheckResult(IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::getMmiDeviceSelfCheckResult>(result);
    }
    ::ndk::ScopedAStatus getNvBackupResult(int32_t* result) override {
        return answer<&IZqFactoryInterface::getNvBackupResult>(result);
    }
    ::ndk::ScopedAStatus getTestResult(int32_t test, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::getTestResult>(result, test);
    }
    ::ndk::ScopedAStatus getVersionAndTime(int32_t component, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::getVersionAndTime>(result, component);
    }
    ::ndk::ScopedAStatus isFactoryVersion(bool* result) override {
        return answer<&IZqFactoryInterface::isFactoryVersion>(result);
    }
    ::ndk::ScopedAStatus rtFpgaTest(const std::string& command, int32_t parameter,
                                    IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtFpgaTest>(result, command, parameter);
    }
    ::ndk::ScopedAStatus rtSetSocInfo(const std::string& key, const std::string& value,
                                      int32_t* result) override {
        return answer<&IZqFactoryInterface::rtSetSocInfo>(result, key, value);
    }
    ::ndk::ScopedAStatus operationFmdEnvironment(int32_t operation, const std::string& key,
                                                 const std::string& value,
                                                 int32_t* result) override {
        return answer<&IZqFactoryInterface::operationFmdEnvironment>(result, operation, key, value);
    }
    ::ndk::ScopedAStatus sendFmdData(const FmdMsg& message, int32_t* result) override {
        return answer<&IZqFactoryInterface::sendFmdData>(result, message);
    }
    ::ndk::ScopedAStatus sendFmdOperation(const FmdCmdData& command, int32_t* result) override {
        return answer<&IZqFactoryInterface::sendFmdOperation>(result, command);
    }
    ::ndk::ScopedAStatus setBackgroundDebugMode(int32_t mode, const std::string& reason,
                                                int32_t* result) override {
        return answer<&IZqFactoryInterface::setBackgroundDebugMode>(result, mode, reason);
    }
    ::ndk::ScopedAStatus setCommandResult(const std::string& command, const std::string& output,
                                          int32_t code, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::setCommandResult>(result, command, output, code);
    }
    ::ndk::ScopedAStatus setControlFlag(int32_t flag, const std::string& value, int32_t index,
                                        int32_t* result) override {
        return answer<&IZqFactoryInterface::setControlFlag>(result, flag, value, index);
    }
    ::ndk::ScopedAStatus setDeviceInfo(int32_t item, const std::string& value,
                                       int32_t* result) override {
        return answer<&IZqFactoryInterface::setDeviceInfo>(result, item, value);
    }
    ::ndk::ScopedAStatus setLightSleep(int32_t enable, int32_t* result) override {
        return answer<&IZqFactoryInterface::setLightSleep>(result, enable);
    }
    ::ndk::ScopedAStatus setMmiResult(int32_t item, int32_t value, int32_t* result) override {
        return answer<&IZqFactoryInterface::setMmiResult>(result, item, value);
    }
    ::ndk::ScopedAStatus setTestResult(int32_t test, const std::string& value,
                                       int32_t* result) override {
        return answer<&IZqFactoryInterface::setTestResult>(result, test, value);
    }
    ::ndk::ScopedAStatus usbPlugControl(const std::string& command, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::usbPlugControl>(result, command);
    }
    ::ndk::ScopedAStatus vr_command_test(const std::string& command, int32_t arg1, int32_t arg2,
                                         int32_t arg3, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::vr_command_test>(result, command, arg1, arg2, arg3);
    }
    ::ndk::ScopedAStatus nv_common_read(int32_t item, const std::string& key, int32_t length,
                                        IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::nv_common_read>(result, item, key, length);
    }
    ::ndk::ScopedAStatus nv_common_write(int32_t item, const std::string& key, int32_t length,
                                         const std::string& value, int32_t* result) override {
        return answer<&IZqFactoryInterface::nv_common_write>(result, item, key, length, value);
    }
    ::ndk::ScopedAStatus oeminfo_Read(int32_t id, int32_t size, IFacIntByte* result) override {
        return answer<&IZqFactoryInterface::oeminfo_Read>(result, id, size);
    }
    ::ndk::ScopedAStatus oeminfo_Read_reused(int32_t id, int32_t subId, int32_t size,
                                             IFacIntByte* result) override {
        return answer<&IZqFactoryInterface::oeminfo_Read_reused>(result, id, subId, size);
    }
    ::ndk::ScopedAStatus oeminfo_erase(int32_t id, int32_t* result) override {
        return answer<&IZqFactoryInterface::oeminfo_erase>(result, id);
    }
    ::ndk::ScopedAStatus oeminfo_erase_reused(int32_t id, int32_t subId, int32_t* result) override {
        return answer<&IZqFactoryInterface::oeminfo_erase_reused>(result, id, subId);
    }
    ::ndk::ScopedAStatus oeminfo_write(int32_t id, int32_t size, const std::vector<uint8_t>& data,
                                       int32_t* result) override {
        return answer<&IZqFactoryInterface::oeminfo_write>(result, id, size, data);
    }
    ::ndk::ScopedAStatus oeminfo_write_reused(int32_t id, int32_t subId, int32_t size,
                                              const std::vector<uint8_t>& data,
                                              int32_t* result) override {
        return answer<&IZqFactoryInterface::oeminfo_write_reused>(result, id, subId, size, data);
    }
    ::ndk::ScopedAStatus oeminfo_getinfo(int32_t id, IOemIntIntInt* result) override {
        return answer<&IZqFactoryInterface::oeminfo_getinfo>(result, id);
    }
    ::ndk::ScopedAStatus setWifiCommand(const std::string& command, const std::string& parameter,
                                        int32_t mode, IFacBoolStr* result) override {
        return answer<&IZqFactoryInterface::setWifiCommand>(result, command, parameter, mode);
    }
    ::ndk::ScopedAStatus rtMapperTest(const std::string& parameter, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtMapperTest>(result, parameter);
    }
    ::ndk::ScopedAStatus rtDDRTest(const std::string& mode, const std::string& size,
                                   const std::string& pattern, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtDDRTest>(result, mode, size, pattern);
    }
    ::ndk::ScopedAStatus rtEmmcStressAgingTest(const std::string& mode, const std::string& duration,
                                               const std::string& pattern,
                                               IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtEmmcStressAgingTest>(result, mode, duration, pattern);
    }
    ::ndk::ScopedAStatus rtStorageJoblessTest(const std::string& mode, const std::string& parameter,
                                              IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtStorageJoblessTest>(result, mode, parameter);
    }
    ::ndk::ScopedAStatus rtStorageTestJudge(const std::string& parameter,
                                            IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtStorageTestJudge>(result, parameter);
    }
    ::ndk::ScopedAStatus rtWatchdogCtrl(const std::string& command, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtWatchdogCtrl>(result, command);
    }
    ::ndk::ScopedAStatus rtGetSocInfo(const std::string& key, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtGetSocInfo>(result, key);
    }
    ::ndk::ScopedAStatus rtJtagCtrl(const std::string& command, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtJtagCtrl>(result, command);
    }
    ::ndk::ScopedAStatus rtSocTest(const std::string& test, const std::string& parameter,
                                   IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::rtSocTest>(result, test, parameter);
    }
    ::ndk::ScopedAStatus socVoltageOffsetByID(int32_t id, IFacIntStr* result) override {
        return answer<&IZqFactoryInterface::socVoltageOffsetByID>(result, id);
    }
    ::ndk::ScopedAStatus lockBigCpu(int32_t lock, int32_t* result) override {
        return answer<&IZqFactoryInterface::lockBigCpu>(result, lock);
    }

private:
    template <auto Method, typename Result, typename... Inputs>
    ::ndk::ScopedAStatus answer(Result* result, const Inputs&... inputs) {
        constexpr transaction_code_t code = MethodCode<Method>::value;
        std::function<void(transaction_code_t)> onCall;
        Answer answer;
        std::any inputsSeen;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            inputsSeen = std::make_tuple(inputs...);
            ++mCallCount;
            if (mKeepCalls) mCalls.push_back(Call{code, inputsSeen});
            onCall = mOnCall;
            auto found = mAnswers.find(code);
            if (found != mAnswers.end()) answer = found->second;
        }
        if (onCall) onCall(code);
        if (answer.accepts && !answer.accepts(inputsSeen)) {
            return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT,
                                                                      "unexpected arguments");
        }
        if (answer.result.has_value()) *result = std::any_cast<Result>(answer.result);
        return answer.status ? answer.status() : ::ndk::ScopedAStatus::ok();
    }

    mutable std::mutex mMutex;
    std::vector<Call> mCalls;
    size_t mCallCount = 0;
    bool mKeepCalls = true;
    std::map<transaction_code_t, Answer> mAnswers;
    std::function<void(transaction_code_t)> mOnCall;
};

}  // namespace zq_test
