#include "process/BinderThreadPool.h"

#include <android/binder_process.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "support/CacheLine.h"
#include "support/Mutex.h"
#include "support/SymbolAttributes.h"

namespace binder_host {

class BinderThreadPool {
public:
    // A bounded pool runs as many jobs at once as it has binder threads, and none before it is
    // started or joined; the other kind starts a thread whenever a job finds none idle.
    explicit BinderThreadPool(bool bounded) : mBounded(bounded) {}

    bool submit(BinderJob* job) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        if (mayStartThreads() && mThreads == 0 && mJoined == 0) {
            spawn();
            // With no thread to serve it, the job would wait for ever.
            if (mThreads == 0) return false;
        }
        job->mNext = nullptr;
        if (mLast != nullptr) {
            mLast->mNext = job;
        } else {
            mFirst = job;
        }
        mLast = job;
        mQueued.fetch_add(1);
        if (mayStartThreads() && mQueued.load() > mIdle && mThreads < threadsWanted()) spawn();
        const bool runnable = slotFree();
        lock.unlock();
        if (runnable) mWake.notifyOne();
        return true;
    }

    // Claimed and released without the lock, by every reader for every transaction it serves
    // itself: readers of many connections would queue on a shared lock.
    bool claim() {
        // Queued jobs came first: they take a free thread before this one.
        if (mQueued.load() != 0) return false;
        return takeSlot();
    }

    void release() EXCLUDES(mMutex) {
        mBusy.fetch_sub(1);
        if (mQueued.load() == 0) return;
        // A binder thread that found no slot checked under the lock before it waited: taking
        // the lock orders this wake-up after its wait.
        { MutexLock lock(mMutex); }
        mWake.notifyOne();
    }

    bool setMaxThreads(uint32_t count) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        // Shrinking below the threads already running is not possible (the one the start made
        // is not counted, as on a device).
        if (mThreads > 0 && count < mThreads - 1) return false;
        mMaxThreads = count;
        updateSlots();
        return true;
    }

    bool started() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        return mStarted;
    }

    void start() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        mStarted = true;
        updateSlots();
        // One thread at least, and one for each job that queued before the pool was started.
        const uint32_t queued = mQueued.load();
        const uint32_t wanted = queued > 0 ? queued : 1;
        while (mThreads < threadsWanted() && mThreads < wanted) {
            const uint32_t before = mThreads;
            spawn();
            if (mThreads == before) break;
        }
        lock.unlock();
        // Jobs queued before the pool was started may run now.
        mWake.notifyAll();
    }

    [[noreturn]] void join() EXCLUDES(mMutex) {
        {
            MutexLock lock(mMutex);
            ++mJoined;
            updateSlots();
        }
        mWake.notifyAll();
        serve();
    }

    [[noreturn]] void serve() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        for (;;) {
            ++mIdle;
            while (mFirst == nullptr || !takeSlot()) mWake.wait(mMutex);
            --mIdle;
            BinderJob* job = mFirst;
            mFirst = job->mNext;
            if (mFirst == nullptr) mLast = nullptr;
            mQueued.fetch_sub(1);
            lock.unlock();
            job->run();
            mBusy.fetch_sub(1);
            lock.lock();
        }
    }

private:
    bool mayStartThreads() const REQUIRES(mMutex) { return !mBounded || mStarted; }

    bool slotFree() const { return !mBounded || mBusy.load() < mSlots.load(); }

    bool takeSlot() {
        if (!mBounded) {
            mBusy.fetch_add(1);
            return true;
        }
        uint32_t busy = mBusy.load(std::memory_order_relaxed);
        do {
            if (busy >= mSlots.load()) return false;
        } while (!mBusy.compare_exchange_weak(busy, busy + 1));
        return true;
    }

    // The thread the start makes comes on top of the maximum, as on a device: a maximum of 0
    // still serves one transaction at a time.
    // The other kind keeps at most kInProcessThreads.
    uint32_t threadsWanted() const REQUIRES(mMutex) {
        return mBounded ? mMaxThreads + 1 : kInProcessThreads;
    }
    void updateSlots() REQUIRES(mMutex) {
        mSlots.store((mStarted ? threadsWanted() : 0) + mJoined);
    }

    void spawn() REQUIRES(mMutex) {
        // Binder threads live as long as the process, as on a device.
        try {
            std::thread([this] { serve(); }).detach();
            ++mThreads;
        } catch (const std::system_error&) {
            // The job stays queued for the threads there are; a later one tries again.
        }
    }

    static constexpr uint32_t kInProcessThreads = 32;
    const bool mBounded;
    Mutex mMutex;
    Condition mWake;
    BinderJob* mFirst GUARDED_BY(mMutex) = nullptr;
    BinderJob* mLast GUARDED_BY(mMutex) = nullptr;
    // Changed under the lock; read without it.
    std::atomic<uint32_t> mQueued{0};
    uint32_t mIdle GUARDED_BY(mMutex) = 0;
    uint32_t mThreads GUARDED_BY(mMutex) = 0;
    // Jobs running, and transactions served by threads that claimed a binder thread; at most
    // mSlots in a bounded pool, the binder threads it has (changed under the lock). Every
    // transaction writes mBusy: on a cache line of its own, it leaves the others, read by every
    // claim, in the readers' caches.
    alignas(kCacheLine) std::atomic<uint32_t> mBusy{0};
    alignas(kCacheLine) std::atomic<uint32_t> mSlots{0};
    // Threads of the process's own that joined the pool.
    uint32_t mJoined GUARDED_BY(mMutex) = 0;
    bool mStarted GUARDED_BY(mMutex) = false;
    uint32_t mMaxThreads GUARDED_BY(mMutex) = kDefaultMaxBinderThreads;
};

namespace {

// Never destroyed: detached threads use them until the process ends.
BinderThreadPool& binderThreads() {
    static auto* instance = new BinderThreadPool(true);
    return *instance;
}

BinderThreadPool& inProcessThreads() {
    static auto* instance = new BinderThreadPool(false);
    return *instance;
}

}  // namespace

bool runOnBinderThread(BinderJob* job) { return binderThreads().submit(job); }
bool claimBinderThread() { return binderThreads().claim(); }
void releaseBinderThread() { binderThreads().release(); }
bool runInProcess(BinderJob* job) { return inProcessThreads().submit(job); }
bool setMaxBinderThreads(uint32_t count) { return binderThreads().setMaxThreads(count); }
void startBinderThreads() { binderThreads().start(); }
bool binderThreadsStarted() { return binderThreads().started(); }
void joinBinderThreads() { binderThreads().join(); }

}  // namespace binder_host

BINDER_API bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return binder_host::setMaxBinderThreads(numThreads);
}

BINDER_API void ABinderProcess_startThreadPool(void) { binder_host::startBinderThreads(); }

BINDER_API void ABinderProcess_joinThreadPool(void) { binder_host::joinBinderThreads(); }

BINDER_API bool ABinderProcess_isThreadPoolStarted(void) {
    return binder_host::binderThreadsStarted();
}
