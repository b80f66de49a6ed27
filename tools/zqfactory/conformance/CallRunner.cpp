#include "conformance/CallRunner.h"

#include <chrono>
#include <utility>

namespace zqfactory {

CallRunner::CallRunner(double timeoutSeconds)
    : mTimeoutSeconds(timeoutSeconds), mWorker([shared = mShared] { serve(shared); }) {}

CallRunner::~CallRunner() {
    {
        std::lock_guard<std::mutex> lock(mShared->mutex);
        mShared->stopping = true;
    }
    mShared->changed.notify_all();
    // A worker blocked in an unanswered call is left to the process's exit.
    if (mStuck) {
        mWorker.detach();
    } else {
        mWorker.join();
    }
}

void CallRunner::serve(const std::shared_ptr<Shared>& shared) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->stopping || shared->job; });
        if (!shared->job) return;
        std::function<void()> job = std::move(shared->job);
        shared->job = nullptr;
        lock.unlock();
        job();
        lock.lock();
        ++shared->finished;
        shared->changed.notify_all();
    }
}

bool CallRunner::run(std::function<void()> work) {
    if (mStuck) return false;
    std::unique_lock<std::mutex> lock(mShared->mutex);
    mShared->job = std::move(work);
    const unsigned long ticket = ++mShared->started;
    mShared->changed.notify_all();
    auto done = [&] { return mShared->finished >= ticket; };
    if (mTimeoutSeconds <= 0) {
        mShared->changed.wait(lock, done);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(mTimeoutSeconds));
    if (!mShared->changed.wait_until(lock, deadline, done)) {
        mStuck = true;
        return false;
    }
    return true;
}

}  // namespace zqfactory
