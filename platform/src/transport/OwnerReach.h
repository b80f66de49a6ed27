// Reaching the owner of an object a peer handed us on, within a bound: an owner that accepts and
// never answers (stopped, say) fails the reach instead of stalling the caller.
#pragma once

#include <chrono>
#include <cstdint>

struct AIBinder;

namespace binder_host {

class LocalProcess;

constexpr auto kOwnerReachBound = std::chrono::seconds(5);

// The owner's object, with a strong reference for the caller, or null once kOwnerReachBound has
// passed. The reach goes on on a thread of its own meanwhile, and lets go of what it finds once
// nobody waits for it. Until it ends, further reaches of that owner fail at once.
AIBinder* reachOwnedObjectWithin(LocalProcess& process, uint32_t ownerPid, uint64_t objectId);

}  // namespace binder_host
