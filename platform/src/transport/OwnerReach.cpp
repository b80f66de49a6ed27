#include "transport/OwnerReach.h"

#include <memory>
#include <new>
#include <thread>
#include <unordered_map>

#include <android/binder_ibinder.h>

#include "support/Mutex.h"
#include "transport/PeerProcesses.h"

namespace binder_host {

namespace {

// Owners that let a reach go unanswered past the bound, each with its reaches still waiting
// there. Until one of those is answered (or the owner dies), further reaches of that owner fail
// at once: an owner that takes questions in and never answers would otherwise have a thread
// blocked here for every frame that names one of its objects.
struct StalledOwners {
    Mutex mutex;
    std::unordered_map<uint32_t, uint32_t> waiting GUARDED_BY(mutex);
};

StalledOwners& stalledOwners() {
    // Never destroyed: reach threads may outlive static objects.
    static auto* instance = new StalledOwners();
    return *instance;
}

bool ownerStalled(uint32_t ownerPid) {
    StalledOwners& stalled = stalledOwners();
    MutexLock lock(stalled.mutex);
    return stalled.waiting.count(ownerPid) != 0;
}

void countStalled(uint32_t ownerPid, bool more) {
    StalledOwners& stalled = stalledOwners();
    MutexLock lock(stalled.mutex);
    try {
        uint32_t& count = stalled.waiting[ownerPid];
        count = more ? count + 1 : count - 1;
        if (count == 0) stalled.waiting.erase(ownerPid);
    } catch (const std::bad_alloc&) {
        // Not counted: this owner's reaches keep their own threads, as before.
    }
}

}  // namespace

AIBinder* reachOwnedObjectWithin(LocalProcess& process, uint32_t ownerPid, uint64_t objectId) {
    if (ownerStalled(ownerPid)) return nullptr;
    struct Reach {
        Mutex mutex;
        Condition done;
        bool finished GUARDED_BY(mutex) = false;
        bool abandoned GUARDED_BY(mutex) = false;
        AIBinder* binder GUARDED_BY(mutex) = nullptr;
    };
    std::shared_ptr<Reach> reach;
    try {
        reach = std::make_shared<Reach>();
        std::thread([&process, reach, ownerPid, objectId] {
            AIBinder* binder = reachOwnedObject(process, ownerPid, objectId);
            bool abandoned = false;
            {
                MutexLock lock(reach->mutex);
                reach->finished = true;
                reach->binder = binder;
                abandoned = reach->abandoned;
            }
            if (abandoned) {
                AIBinder_decStrong(binder);
                countStalled(ownerPid, false);
            } else {
                reach->done.notifyOne();
            }
        }).detach();
    } catch (const std::exception&) {
        return nullptr;
    }
    MutexLock lock(reach->mutex);
    const auto deadline = std::chrono::steady_clock::now() + kOwnerReachBound;
    while (!reach->finished) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero()) {
            // Counted under the reach's lock, so that its thread, which looks at `abandoned`
            // under that lock, counts down only after.
            reach->abandoned = true;
            countStalled(ownerPid, true);
            return nullptr;
        }
        reach->done.waitFor(reach->mutex, left);
    }
    return reach->binder;
}

}  // namespace binder_host
