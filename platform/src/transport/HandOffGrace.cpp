/*
 * Queues each batch of binders with the moment its grace ends, for one detached thread to release.
 * releaseAfterHandOffGrace works out that moment and passes the batch to add, which starts the
 * thread on first use; run sleeps until the front batch is due. The mutex guards the queue and the
 * running flag, while the grace itself is an atomic. A batch that cannot be queued is released on
 * the calling thread.
 */
#include "transport/HandOffGrace.h"

#include <binder_host/hand_off.h>

#include <android/binder_ibinder.h>

#include <atomic>
#include <deque>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "binder/Binder.h"
#include "support/Mutex.h"
#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {

std::atomic<int64_t> graceMilliseconds{
    std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultHandOffGrace).count()};

// One thread lets go of every batch in turn; batches come in the order their graces end.
class LateReleases {
public:
    bool add(std::chrono::steady_clock::time_point due, std::vector<AIBinder*>* binders)
        EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        if (!mRunning) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            mRunning = true;
        }
        try {
            mBatches.emplace_back(due, std::move(*binders));
        } catch (const std::bad_alloc&) {
            // The vector is moved from only once the deque has room, so the caller still has every
            // binder to release.
            return false;
        }
        lock.unlock();
        mAdded.notifyOne();
        return true;
    }

private:
    [[noreturn]] void run() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        for (;;) {
            while (mBatches.empty()) mAdded.wait(mMutex);
            const auto due = mBatches.front().first;
            if (std::chrono::steady_clock::now() < due) {
                // The wait may end early, so the clock is read again before the batch is taken.
                mAdded.waitFor(mMutex, due - std::chrono::steady_clock::now());
                continue;
            }
            std::vector<AIBinder*> binders = std::move(mBatches.front().second);
            mBatches.pop_front();
            // The batch is out of the queue by now, so add need not wait while its binders are
            // released.
            lock.unlock();
            for (AIBinder* binder : binders) releaseForPeer(binder);
            lock.lock();
        }
    }

    Mutex mMutex;
    Condition mAdded;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<AIBinder*>>> mBatches
        GUARDED_BY(mMutex);
    bool mRunning GUARDED_BY(mMutex) = false;
};

LateReleases& lateReleases() {
    // Never destroyed: its thread may outlive static objects.
    static auto* instance = new LateReleases();
    return *instance;
}

}  // namespace

void releaseAfterHandOffGrace(std::vector<AIBinder*> binders) {
    if (binders.empty()) return;
    const std::chrono::milliseconds grace(graceMilliseconds.load(std::memory_order_relaxed));
    if (grace.count() > 0 &&
        lateReleases().add(std::chrono::steady_clock::now() + grace, &binders)) {
        return;
    }
    for (AIBinder* binder : binders) releaseForPeer(binder);
}

}  // namespace binder_host

BINDER_API void ABinderProcess_Host_setHandOffGraceMilliseconds(uint32_t milliseconds) {
    // Applies to later batches only: one queued at 1000 ms keeps its due time after a change to 0.
    binder_host::graceMilliseconds.store(milliseconds, std::memory_order_relaxed);
}
