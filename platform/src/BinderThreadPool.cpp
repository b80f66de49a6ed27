#include "BinderThreadPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace binder_host {
namespace {

class BinderThreadPool {
public:
    void submit(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mMutex);
        mJobs.push_back(std::move(job));
        if (static_cast<int>(mJobs.size()) > mIdle && mThreads < kMaxThreads) {
            ++mThreads;
            // Binder threads live as long as the process, like a device's.
            std::thread([this] { serve(); }).detach();
        }
        lock.unlock();
        mWake.notify_one();
    }

private:
    static constexpr int kMaxThreads = 64;

    [[noreturn]] void serve() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            ++mIdle;
            mWake.wait(lock, [this] { return !mJobs.empty(); });
            --mIdle;
            std::function<void()> job = std::move(mJobs.front());
            mJobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mJobs;
    int mIdle = 0;
    int mThreads = 0;
};

}  // namespace

void runOnBinderThread(std::function<void()> job) {
    // Never destroyed: detached threads use it until the process ends.
    static auto* pool = new BinderThreadPool();
    pool->submit(std::move(job));
}

}  // namespace binder_host
