/*
 * Queues jobs in a linked list threaded through the jobs themselves and serves them in order on
 * detached threads, started on demand up to a limit. One mutex guards the list and the counts, and
 * is released while a job runs, so that a job may submit another.
 */
#include "process/InProcessThreads.h"

#include <atomic>

#include "support/Mutex.h"
#include "support/ThreadStart.h"

namespace binder_host {
namespace {

class InProcessThreads {
public:
    bool submit(BinderJob* job) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        job->mNext = nullptr;
        if (mLast != nullptr) {
            mLast->mNext = job;
        } else {
            mFirst = job;
        }
        mLast = job;
        ++mQueued;
        // A woken thread counts as idle until it takes its job, which stays counted as queued too:
        // one idle thread and two queued jobs still start another. At the limit the job waits its
        // turn.
        if (mQueued > mIdle && mThreads < kMaxThreads) spawn();
        // With no thread to serve it, the job would wait for ever.
        if (mThreads == 0) {
            // Without threads the list holds just this job, so emptying it hands the job back
            // unrun.
            mFirst = nullptr;
            mLast = nullptr;
            mQueued = 0;
            return false;
        }
        lock.unlock();
        mWake.notifyOne();
        return true;
    }

private:
    [[noreturn]] void serve() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        for (;;) {
            ++mIdle;
            while (mFirst == nullptr) mWake.wait(mMutex);
            --mIdle;
            BinderJob* job = mFirst;
            // Read before the job runs, as the job is not touched afterwards.
            mFirst = job->mNext;
            if (mFirst == nullptr) mLast = nullptr;
            --mQueued;
            lock.unlock();
            job->run();
            lock.lock();
        }
    }

    void spawn() REQUIRES(mMutex) {
        // They live as long as the process.
        if (startDetachedThread([this] { serve(); })) ++mThreads;
    }

    static constexpr uint32_t kMaxThreads = 32;
    Mutex mMutex;
    Condition mWake;
    BinderJob* mFirst GUARDED_BY(mMutex) = nullptr;
    BinderJob* mLast GUARDED_BY(mMutex) = nullptr;
    uint32_t mQueued GUARDED_BY(mMutex) = 0;
    uint32_t mIdle GUARDED_BY(mMutex) = 0;
    uint32_t mThreads GUARDED_BY(mMutex) = 0;
};

// Never destroyed: detached threads use it until the process ends.
InProcessThreads& inProcessThreads() {
    static auto* instance = new InProcessThreads();
    return *instance;
}

}  // namespace

bool runInProcess(BinderJob* job) { return inProcessThreads().submit(job); }

}  // namespace binder_host
