// Reaching the owner of an object a peer handed us on, within a bound: an owner that accepts and
// never answers (stopped, say) fails the reach instead of stalling the caller. A reach runs on a
// thread of its own, which the caller stops waiting for at the bound; the reaches are bounded in
// number, so that stalled owners cannot cost this process a thread each without limit: past
// kMaxReaches at once, and while a reach of the same owner is stalled, a reach fails at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "support/Mutex.h"

struct AIBinder;

namespace binder_host {

class LocalProcess;

class OwnerReaches {
public:
    OwnerReaches(std::chrono::milliseconds bound, size_t maxReaches)
        : mBound(bound), mMaxReaches(maxReaches) {}

    // Runs `reach` (which returns the object with a strong reference, or null) on a thread of
    // its own, and returns what it found, or null once the bound has passed: then the object is
    // let go whenever the reach ends.
    AIBinder* reach(uint32_t ownerPid, std::function<AIBinder*()> reach) EXCLUDES(mMutex);
    // Reaches whose threads still run, waited for or not.
    size_t running() const EXCLUDES(mMutex);

private:
    // Takes a place for a reach of the owner; false past the bound, or with the owner stalled.
    bool take(uint32_t ownerPid) EXCLUDES(mMutex);
    void give(uint32_t ownerPid, bool stalled) EXCLUDES(mMutex);
    void markStalled(uint32_t ownerPid) EXCLUDES(mMutex);

    const std::chrono::milliseconds mBound;
    const size_t mMaxReaches;
    mutable Mutex mMutex;
    size_t mRunning GUARDED_BY(mMutex) = 0;
    // Owners with reaches that were given up on and still run: further ones fail at once.
    std::unordered_map<uint32_t, uint32_t> mStalled GUARDED_BY(mMutex);
};

constexpr auto kOwnerReachBound = std::chrono::seconds(5);
constexpr size_t kMaxReaches = 16;

// The owner's object, with a strong reference for the caller, or null: `process`'s reach of it,
// within kOwnerReachBound, one of at most kMaxReaches.
AIBinder* reachOwnedObjectWithin(LocalProcess& process, uint32_t ownerPid, uint64_t objectId);

}  // namespace binder_host
