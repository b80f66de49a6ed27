/*
 * Runs a blocking lookup on a detached thread and waits for it up to a time bound. Caller and
 * thread share a small heap state, whose lock decides one question: did the result come before the
 * caller gave up? The caller takes the place, and the thread gives it back when the lookup ends,
 * so an abandoned lookup still counts against the limit.
 */
#include "transport/OwnerReach.h"

#include <memory>
#include <new>
#include <utility>

#include <android/binder_ibinder.h>

#include "support/ThreadStart.h"
#include "transport/PeerProcesses.h"

namespace binder_host {

bool OwnerReaches::take(uint32_t ownerPid) {
    MutexLock lock(mMutex);
    if (mRunning >= mMaxReaches || mStalled.count(ownerPid) != 0) return false;
    ++mRunning;
    return true;
}

void OwnerReaches::give(uint32_t ownerPid, bool stalled) {
    MutexLock lock(mMutex);
    --mRunning;
    if (!stalled) return;
    auto found = mStalled.find(ownerPid);
    // Counted per owner, since several reaches may have started before the first stalled. With two
    // given up on, the first to end leaves 1 and the owner stays refused; the second erases the
    // entry.
    if (found != mStalled.end() && --found->second == 0) mStalled.erase(found);
}

void OwnerReaches::markStalled(uint32_t ownerPid) {
    MutexLock lock(mMutex);
    try {
        ++mStalled[ownerPid];
    } catch (const std::bad_alloc&) {
        // Not marked: further reaches of the owner are still bounded in number.
    }
}

size_t OwnerReaches::running() const {
    MutexLock lock(mMutex);
    return mRunning;
}

AIBinder* OwnerReaches::reach(uint32_t ownerPid, std::function<AIBinder*()> reach) {
    if (!take(ownerPid)) return nullptr;
    struct Reach {
        Mutex mutex;
        Condition done;
        bool finished GUARDED_BY(mutex) = false;
        bool abandoned GUARDED_BY(mutex) = false;
        AIBinder* binder GUARDED_BY(mutex) = nullptr;
    };
    // Shared, because after a timeout the caller returns while the thread still writes here.
    std::shared_ptr<Reach> state;
    try {
        state = std::make_shared<Reach>();
    } catch (const std::bad_alloc&) {
        give(ownerPid, false);
        return nullptr;
    }
    // The thread uses `this` to the end, so this object must outlive its reaches.
    const bool started = startDetachedThread([this, state, ownerPid, reach = std::move(reach)] {
        AIBinder* binder = reach();
        bool abandoned = false;
        {
            MutexLock lock(state->mutex);
            state->finished = true;
            state->binder = binder;
            // Read in the same locked step that publishes the result, so exactly one side ends up
            // responsible for the reference.
            abandoned = state->abandoned;
        }
        if (abandoned) {
            AIBinder_decStrong(binder);
        } else {
            state->done.notifyOne();
        }
        give(ownerPid, abandoned);
    });
    if (!started) {
        // No thread will give the place back, so it is done here.
        give(ownerPid, false);
        return nullptr;
    }
    MutexLock lock(state->mutex);
    // A fixed deadline: an early wake-up waits only for what is left, not for the whole bound
    // again.
    const auto deadline = std::chrono::steady_clock::now() + mBound;
    while (!state->finished) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero()) {
            // Marked under the reach's lock, so that its thread, which looks at `abandoned`
            // under that lock, unmarks only after.
            state->abandoned = true;
            markStalled(ownerPid);
            return nullptr;
        }
        state->done.waitFor(state->mutex, left);
    }
    return state->binder;
}

AIBinder* reachOwnedObjectWithin(LocalProcess& process, uint32_t ownerPid, uint64_t objectId) {
    // Never destroyed: reach threads may outlive static objects.
    static auto* reaches = new OwnerReaches(
        std::chrono::duration_cast<std::chrono::milliseconds>(kOwnerReachBound), kMaxReaches);
    // `process` is captured by reference and must outlive even a reach the caller gave up on.
    return reaches->reach(ownerPid, [&process, ownerPid, objectId] {
        return reachOwnedObject(process, ownerPid, objectId);
    });
}

}  // namespace binder_host
