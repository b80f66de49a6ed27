// Ids for this process's binders, by which other processes name them when they pass them on.
// An id is random: a process reaches only objects it was handed, never one it guessed.
#pragma once

#include <cstdint>

struct AIBinder;

namespace binder_host {

// The id of our `binder`, given it the first time it is asked for; 0 when no random bytes could
// be had.
uint64_t ownedObjectId(AIBinder* binder);
// Our binder with that id, with a strong reference for the caller, or null.
AIBinder* findOwnedObject(uint64_t id);
// Run as a binder with an id goes.
void forgetOwnedObject(uint64_t id);

}  // namespace binder_host
