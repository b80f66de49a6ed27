// A service that records every call it receives and answers as a test tells it to.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/ForwardingService.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

namespace zq_test {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

class RecordingService : public zqfactoryinterface::ForwardingService<RecordingService> {
public:
    struct Call {
        // Different methods can share one tuple type, for example two int32_t inputs, so the code
        // is what tells their calls apart.
        transaction_code_t code;
        // std::tuple of the decoded inputs, by value, in declaration order.
        std::any inputs;
    };

    // How a method answers: the value stored into its result (none leaves it untouched) and
    // the status it returns (OK when unset).
    struct Answer {
        // Must hold exactly the method's result type, since answer() uses std::any_cast and a
        // mismatch throws std::bad_any_cast: an int32_t method needs an int32_t, not an int64_t.
        std::any result;
        // A function rather than a stored status, because ScopedAStatus can be moved but not
        // copied, while an answer is copied out for every call and may serve many.
        std::function<::ndk::ScopedAStatus()> status;
        // When set and it refuses the inputs, the call answers EX_ILLEGAL_ARGUMENT instead.
        std::function<bool(const std::any& inputs)> accepts;
    };

    // Replaces the whole earlier answer for that code, so a field left unset here does not keep
    // its old value. A call that has already copied its answer finishes with the old one.
    void setAnswer(transaction_code_t code, Answer answer);
    // Whether calls are kept for calls() and lastInputs(); long runs turn it off.
    void setKeepCalls(bool keep);
    // Runs on the binder thread inside every call, before the answer is given.
    void setOnCall(std::function<void(transaction_code_t)> onCall);

    // Returns a copy, in the order the calls took the lock, so the caller can go through it while
    // further calls arrive. Calls made while keeping was off are absent.
    std::vector<Call> calls() const;
    // Counts calls whether or not they are kept, including refused ones, so it can exceed
    // calls().size().
    size_t callCount() const;
    void clearCalls();

    // Returns the inputs of the newest kept call, whichever method it was. Inputs must be the
    // exact tuple type, such as std::tuple<int32_t, std::string> for setDeviceInfo, or the cast
    // throws. At least one call must have been kept since the last clearCalls(), as back() on an
    // empty vector is undefined.
    template <typename Inputs>
    Inputs lastInputs() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::any_cast<Inputs>(mCalls.back().inputs);
    }

private:
    friend class zqfactoryinterface::ForwardingService<RecordingService>;

    // Every method: record the call, then answer as the test said.
    template <auto Method, typename Result, typename... Inputs>
    ::ndk::ScopedAStatus handle(Result* result, const Inputs&... inputs) {
        constexpr transaction_code_t code = zqfactoryinterface::MethodCode<Method>::value;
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

    // Mutable so that the const readers can lock it. It covers all the fields below.
    mutable std::mutex mMutex;
    std::vector<Call> mCalls;
    size_t mCallCount = 0;
    bool mKeepCalls = true;
    // Keyed by transaction code, so each method has at most one answer, used for every call until
    // replaced.
    std::map<transaction_code_t, Answer> mAnswers;
    // Empty until set; passing an empty function turns the hook off.
    std::function<void(transaction_code_t)> mOnCall;
};

}  // namespace zq_test
