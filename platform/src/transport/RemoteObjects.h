// The binders that stand here for objects of other processes, by owner and the owner's id for
// the object: one binder per object, however many ways it arrives.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct AIBinder;

namespace binder_host {

// The one binder that stands here for the owner's object: `binder`, which the caller gives a
// strong reference to, unless another already does; that one is returned then, and `binder` let
// go. A strong reference to the binder returned is the caller's.
AIBinder* adoptRemoteObject(pid_t ownerPid, uint64_t objectId, AIBinder* binder);
// Run as a binder that stood for an owner's object goes.
void forgetRemoteObject(pid_t ownerPid, uint64_t objectId, const AIBinder* binder);
// The live binder that stands for the object here, with a strong reference, or null.
AIBinder* knownRemoteObject(pid_t ownerPid, uint64_t objectId);

}  // namespace binder_host
