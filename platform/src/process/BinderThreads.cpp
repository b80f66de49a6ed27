#include "process/BinderThreads.h"

#include <android/binder_process.h>
#include <binder_host/test_support.h>

#include <atomic>
#include <memory>

#include "process/PollSet.h"
#include "support/Mutex.h"
#include "support/SymbolAttributes.h"
#include "support/ThreadStart.h"

namespace binder_host {
namespace {

thread_local bool tOnBinderThread = false;

class BinderThreads {
public:
    PollSet& poll() { return mPoll; }

    void queue(BinderJob* job) EXCLUDES(mMutex) {
        {
            MutexLock lock(mMutex);
            job->mNext = nullptr;
            if (mLast != nullptr) {
                mLast->mNext = job;
            } else {
                mFirst = job;
            }
            mLast = job;
            mQueued.fetch_add(1);
        }
        // One waiting thread takes it; with none waiting, one more may be started for it.
        mPoll.wake();
        if (mWaiting.load() == 0) grow();
    }

    // Runs the first queued job; false when there is none.
    bool runOneJob() EXCLUDES(mMutex) {
        if (mQueued.load() == 0) return false;
        BinderJob* job = nullptr;
        bool more = false;
        {
            MutexLock lock(mMutex);
            job = mFirst;
            if (job == nullptr) return false;
            mFirst = job->mNext;
            if (mFirst == nullptr) mLast = nullptr;
            mQueued.fetch_sub(1);
            more = mFirst != nullptr;
        }
        // The next job goes to another waiting thread rather than waiting for this one.
        if (more) mPoll.wake();
        beforeServing();
        job->run();
        return true;
    }

    void beforeServing() {
        if (mWaiting.load(std::memory_order_relaxed) == 0 &&
            mMayGrow.load(std::memory_order_relaxed)) {
            grow();
        }
    }

    // Waits for one event and handles it; false when nothing came in the time. `counted`: the
    // thread already counts as waiting.
    bool waitOnce(int timeoutMilliseconds, bool counted = false) {
        std::shared_ptr<PollTarget> target;
        if (!counted) mWaiting.fetch_add(1);
        const PollSet::Event event = mPoll.wait(timeoutMilliseconds, &target);
        mWaiting.fetch_sub(1);
        if (event == PollSet::Event::kTarget) target->pollReady();
        return event != PollSet::Event::kTimeout;
    }

    // `counted`: a thread just started, counted as waiting from its start.
    [[noreturn]] void serve(bool counted) {
        tOnBinderThread = true;
        for (;;) {
            if (mQueued.load() != 0) {
                if (counted) mWaiting.fetch_sub(1);
                counted = false;
                if (runOneJob()) continue;
            }
            waitOnce(-1, counted);
            counted = false;
        }
    }

    bool setMaxThreads(uint32_t count) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        // Shrinking below the threads already running is not possible (the one the start made
        // is not counted, as on a device).
        if (mThreads > 0 && count < mThreads - 1) return false;
        mMaxThreads = count;
        updateMayGrow();
        return true;
    }

    void start() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        if (mStarted) return;
        mStarted = true;
        mServed.store(true);
        updateMayGrow();
        // One thread; more start as work finds no thread waiting.
        spawn();
    }

    bool started() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        return mStarted;
    }

    [[noreturn]] void join() EXCLUDES(mMutex) {
        {
            MutexLock lock(mMutex);
            ++mJoined;
            mServed.store(true);
        }
        serve(false);
    }

    binder_status_t setupPolling(int* fd) {
        if (mPoll.fd() < 0) return STATUS_UNKNOWN_ERROR;
        mServed.store(true);
        *fd = mPoll.fd();
        return STATUS_OK;
    }

    binder_status_t handlePolledCommands() {
        const bool outer = tOnBinderThread;
        tOnBinderThread = true;
        while (runOneJob() || waitOnce(0)) {
        }
        tOnBinderThread = outer;
        return STATUS_OK;
    }

    bool served() const { return mServed.load(std::memory_order_relaxed); }

private:
    void grow() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        // Another may have started one meanwhile.
        if (mWaiting.load() == 0) spawn();
    }

    // The thread the start makes comes on top of the maximum, as on a device: a maximum of 0
    // still serves one transaction at a time.
    uint32_t threadsWanted() const REQUIRES(mMutex) { return mMaxThreads + 1; }
    void updateMayGrow() REQUIRES(mMutex) {
        mMayGrow.store(mStarted && mThreads < threadsWanted());
    }

    void spawn() REQUIRES(mMutex) {
        if (!mStarted || mThreads >= threadsWanted()) return;
        // Binder threads live as long as the process, as on a device. Counted as waiting until
        // they wait, so that a burst does not start one for each of its transactions.
        mWaiting.fetch_add(1);
        if (!startDetachedThread([this] { serve(true); })) {
            // The work waits for the threads there are; a later one tries again.
            mWaiting.fetch_sub(1);
            return;
        }
        ++mThreads;
        updateMayGrow();
    }

    PollSet mPoll;
    Mutex mMutex;
    BinderJob* mFirst GUARDED_BY(mMutex) = nullptr;
    BinderJob* mLast GUARDED_BY(mMutex) = nullptr;
    // Changed under the lock; read without it.
    std::atomic<uint32_t> mQueued{0};
    // Threads waiting on the poll now, or started and about to.
    std::atomic<uint32_t> mWaiting{0};
    // The pool is started and below its size: read by every thread about to serve.
    std::atomic<bool> mMayGrow{false};
    // Some thread runs queued work: the pool started, a thread joined, or commands are polled.
    std::atomic<bool> mServed{false};
    uint32_t mThreads GUARDED_BY(mMutex) = 0;
    uint32_t mJoined GUARDED_BY(mMutex) = 0;
    bool mStarted GUARDED_BY(mMutex) = false;
    uint32_t mMaxThreads GUARDED_BY(mMutex) = kDefaultMaxBinderThreads;
};

// Never destroyed: binder threads use it until the process ends.
BinderThreads& binderThreads() {
    static auto* instance = new BinderThreads();
    return *instance;
}

}  // namespace

void queueBinderWork(BinderJob* job) { binderThreads().queue(job); }
bool onBinderThread() { return tOnBinderThread; }
bool hasBinderThreads() { return binderThreads().served(); }
void beforeServing() {
    if (tOnBinderThread) binderThreads().beforeServing();
}
PollSet& processPoll() { return binderThreads().poll(); }
bool setMaxBinderThreads(uint32_t count) { return binderThreads().setMaxThreads(count); }
void startBinderThreads() { binderThreads().start(); }
bool binderThreadsStarted() { return binderThreads().started(); }
void joinBinderThreads() { binderThreads().join(); }

}  // namespace binder_host

BINDER_API bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return binder_host::setMaxBinderThreads(numThreads);
}

BINDER_API void ABinderProcess_startThreadPool(void) { binder_host::startBinderThreads(); }

BINDER_API bool ABinderProcess_isThreadPoolStarted(void) {
    return binder_host::binderThreadsStarted();
}

BINDER_API void ABinderProcess_joinThreadPool(void) { binder_host::joinBinderThreads(); }

BINDER_API binder_status_t ABinderProcess_setupPolling(int* fd) {
    if (fd == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder_host::binderThreads().setupPolling(fd);
}

BINDER_API binder_status_t ABinderProcess_handlePolledCommands(void) {
    return binder_host::binderThreads().handlePolledCommands();
}

BINDER_API uint64_t AHost_getPollWakeups(void) { return binder_host::processPoll().wakeups(); }
