#include "BinderThreadPool.h"

#include <android/binder_process.h>

#include <system_error>
#include <thread>

#include "Export.h"
#include "Mutex.h"

namespace binder_host {

class BinderThreadPool {
public:
    bool submit(BinderJob* job) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        if (mThreads == 0 && mJoined == 0) spawn();
        // With no thread to serve it, a job would wait for ever.
        if (mThreads == 0 && mJoined == 0) return false;
        job->mNext = nullptr;
        if (mLast != nullptr) {
            mLast->mNext = job;
        } else {
            mFirst = job;
        }
        mLast = job;
        ++mQueued;
        if (mQueued > mIdle && mThreads < mMaxThreads) spawn();
        lock.unlock();
        mWake.notifyOne();
        return true;
    }

    bool setMaxThreads(uint32_t count) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        // Shrinking below the threads already running is not possible.
        if (count < mThreads) return false;
        mMaxThreads = count;
        return true;
    }

    void start() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        if (mThreads == 0 && mMaxThreads > 0) spawn();
    }

    [[noreturn]] void join() EXCLUDES(mMutex) {
        {
            MutexLock lock(mMutex);
            ++mJoined;
        }
        serve();
    }

    [[noreturn]] void serve() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        for (;;) {
            ++mIdle;
            while (mFirst == nullptr) mWake.wait(mMutex);
            --mIdle;
            BinderJob* job = mFirst;
            mFirst = job->mNext;
            if (mFirst == nullptr) mLast = nullptr;
            --mQueued;
            lock.unlock();
            job->run();
            lock.lock();
        }
    }

private:
    void spawn() REQUIRES(mMutex) {
        // Binder threads live as long as the process, as on a device.
        try {
            std::thread([this] { serve(); }).detach();
            ++mThreads;
        } catch (const std::system_error&) {
            // The job stays queued for the threads there are; a later one tries again.
        }
    }

    Mutex mMutex;
    Condition mWake;
    BinderJob* mFirst GUARDED_BY(mMutex) = nullptr;
    BinderJob* mLast GUARDED_BY(mMutex) = nullptr;
    uint32_t mQueued GUARDED_BY(mMutex) = 0;
    uint32_t mIdle GUARDED_BY(mMutex) = 0;
    uint32_t mThreads GUARDED_BY(mMutex) = 0;
    // Threads of the process's own that joined the pool.
    uint32_t mJoined GUARDED_BY(mMutex) = 0;
    uint32_t mMaxThreads GUARDED_BY(mMutex) = 32;
};

namespace {

BinderThreadPool& pool() {
    // Never destroyed: detached threads use it until the process ends.
    static auto* instance = new BinderThreadPool();
    return *instance;
}

}  // namespace

bool runOnBinderThread(BinderJob* job) { return pool().submit(job); }
bool setMaxBinderThreads(uint32_t count) { return pool().setMaxThreads(count); }
void startBinderThreads() { pool().start(); }
void joinBinderThreads() { pool().join(); }

}  // namespace binder_host

BINDER_API bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return binder_host::setMaxBinderThreads(numThreads);
}

BINDER_API void ABinderProcess_startThreadPool(void) { binder_host::startBinderThreads(); }

BINDER_API void ABinderProcess_joinThreadPool(void) { binder_host::joinBinderThreads(); }
