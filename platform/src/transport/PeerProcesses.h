// The other processes of this user, each reached by one connection, and this process's endpoint,
// at which those that were handed one of our binders by a third process reach us.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include <android/binder_status.h>

struct AIBinder;

namespace binder_host {

class Connection;
class LocalProcess;

// Makes the endpoint the first time, a socket in the runtime folder, removed at exit; the
// connections it takes are `process`'s.
binder_status_t ensureEndpoint(LocalProcess& process);
// Once it listens, any peer may ask this process for an object on any connection: every
// connection is read, those that only call included.
bool endpointListening();

// Remembers an open connection to the process `pid`: the one it is reached by, unless one is
// known already.
void rememberPeer(pid_t pid, const std::shared_ptr<Connection>& connection);

// The open connection to the process `pid`, or null when there is none.
std::shared_ptr<Connection> connectionTo(pid_t pid);

// The owner's object, with a strong reference for the caller: ours, or one reached over the
// connection to its process, connecting to its endpoint (a connection of `process`'s) when there
// is none yet. Null when the object or the process cannot be reached, or the process is not one
// of this user's.
AIBinder* reachOwnedObject(LocalProcess& process, uint32_t ownerPid, uint64_t objectId);
// Whether the owner's object is known here without asking anyone: true with the binder (and a
// strong reference for the caller), or with null when it cannot be had at all.
bool ownedObjectAtHand(uint32_t ownerPid, uint64_t objectId, AIBinder** binder);
}  // namespace binder_host
