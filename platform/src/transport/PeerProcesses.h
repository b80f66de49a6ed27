// The other processes of this user, each reached by one connection, and this process's endpoint,
// at which those that were handed one of our binders by a third process reach us.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include <android/binder_status.h>

struct AIBinder;

namespace binder_host {

class Connection;

// The handle that names the peer process itself rather than one of its binders: it answers
// kAcquireObjectTransaction.
constexpr uint32_t kProcessHandle = 0xffffffff;

// Makes the endpoint the first time, a socket in the runtime folder, removed at exit.
binder_status_t ensureEndpoint();
// Once it listens, any peer may ask this process for an object on any connection: every
// connection is read, those that only call included.
bool endpointListening();

// Remembers an open connection to the process `pid`: the one it is reached by, unless one is
// known already.
void rememberPeer(pid_t pid, const std::shared_ptr<Connection>& connection);

// The open connection to the process `pid`, or null when there is none.
std::shared_ptr<Connection> connectionTo(pid_t pid);

// The one binder that stands here for the owner's object: `binder`, which the caller gives a
// strong reference to, unless another already does; that one is returned then, and `binder` let
// go. A strong reference to the binder returned is the caller's.
AIBinder* adoptRemoteObject(pid_t ownerPid, uint64_t objectId, AIBinder* binder);
// Run as a binder that stood for an owner's object goes.
void forgetRemoteObject(pid_t ownerPid, uint64_t objectId, const AIBinder* binder);

// The owner's object, with a strong reference for the caller: ours, or one reached over the
// connection to its process, connecting to its endpoint when there is none yet. Null when the
// object or the process cannot be reached, or the process is not one of this user's.
AIBinder* reachOwnedObject(uint32_t ownerPid, uint64_t objectId);
// Whether the owner's object is known here without asking anyone: true with the binder (and a
// strong reference for the caller), or with null when it cannot be had at all.
bool ownedObjectAtHand(uint32_t ownerPid, uint64_t objectId, AIBinder** binder);
// As reachOwnedObject, but gives up after kOwnerReachBound: an owner that accepts and never
// answers (stopped, say) fails the reach instead of stalling the caller. The reach goes on on
// a thread of its own meanwhile, and lets go of what it finds once nobody waits for it. Until
// it ends, further reaches of that owner fail at once.
AIBinder* reachOwnedObjectWithin(uint32_t ownerPid, uint64_t objectId);
constexpr auto kOwnerReachBound = std::chrono::seconds(5);

}  // namespace binder_host
