/*
 * Guards the scripted answers, the hook and the call log with one mutex, because tests may change
 * and read them while binder threads are in answer(), which takes the same lock.
 */
#include "support/RecordingService.h"

namespace zq_test {

void RecordingService::setAnswer(transaction_code_t code, Answer answer) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAnswers[code] = std::move(answer);
}

void RecordingService::setOnCall(std::function<void(transaction_code_t)> onCall) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOnCall = std::move(onCall);
}

std::vector<RecordingService::Call> RecordingService::calls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

size_t RecordingService::callCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCallCount;
}

// Answers, hook and the keep setting survive; only the log and count restart.
void RecordingService::clearCalls() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
    mCallCount = 0;
}

void RecordingService::setKeepCalls(bool keep) {
    std::lock_guard<std::mutex> lock(mMutex);
    mKeepCalls = keep;
}

}  // namespace zq_test
