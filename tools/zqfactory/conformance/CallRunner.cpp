#include "conformance/CallRunner.h"

#include <chrono>
#include <utility>

namespace zqfactory {

CallRunner::CallRunner(double timeoutSeconds) : mTimeoutSeconds(timeoutSeconds) { start(); }

CallRunner::~CallRunner() {
    stop();
    mWorker.join();
}

void CallRunner::start() {
    mShared = std::make_shared<Shared>();
    mWorker = std::thread([shared = mShared] { serve(shared); });
}

void CallRunner::stop() {
    {
        std::lock_guard<std::mutex> lock(mShared->mutex);
        mShared->stopping = true;
    }
    mShared->changed.notify_all();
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
    if (mShared->changed.wait_until(lock, deadline, done)) return true;
    // The blocked worker ends once its call does, as told here; the next call has a new one.
    ++mUnanswered;
    mShared->stopping = true;
    lock.unlock();
    mWorker.detach();
    start();
    return false;
}

}  // namespace zqfactory
