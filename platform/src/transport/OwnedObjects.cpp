/*
 * Gives local binders random nonzero ids and turns an id back into a strong reference. The
 * directory maps ids to weak links, so an entry alone doesn't keep its binder alive. Its mutex
 * covers the check, the insertion and the store of the id, so two threads asking about one binder
 * get the same id.
 */
#include "transport/OwnedObjects.h"

#include <sys/random.h>

#include <memory>
#include <new>
#include <unordered_map>

#include "binder/Binder.h"
#include "support/Mutex.h"

namespace binder_host {
namespace {

struct Directory {
    Mutex mutex;
    std::unordered_map<uint64_t, std::shared_ptr<WeakLink>> objects GUARDED_BY(mutex);
};

// Never destroyed: binders may go during exit.
Directory& directory() {
    static auto* instance = new Directory();
    return *instance;
}

uint64_t randomId() {
    uint64_t id = 0;
    if (getrandom(&id, sizeof(id), 0) != static_cast<ssize_t>(sizeof(id))) return 0;
    return id;
}

}  // namespace

uint64_t ownedObjectId(AIBinder* binder) {
    Directory& owned = directory();
    MutexLock lock(owned.mutex);
    uint64_t id = binder->ownedId.load(std::memory_order_relaxed);
    if (id != 0) return id;
    for (int attempt = 0; attempt < 4 && id == 0; ++attempt) {
        id = randomId();
        // A failed draw and an id already in use both leave 0, which draws again, four times at
        // most.
        if (owned.objects.count(id) != 0) id = 0;
    }
    if (id == 0) return 0;
    try {
        owned.objects.emplace(id, binder->weakLink);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Stored after the insertion succeeded, so a binder never carries an id that the directory
    // failed to record.
    binder->ownedId.store(id, std::memory_order_relaxed);
    return id;
}

AIBinder* findOwnedObject(uint64_t id) {
    if (id == 0) return nullptr;
    Directory& owned = directory();
    MutexLock lock(owned.mutex);
    auto found = owned.objects.find(id);
    if (found == owned.objects.end()) return nullptr;
    // Lock order: directory, then link. Holding the link's lock keeps its pointer from changing
    // under that lock before the strong reference is tried.
    MutexLock linkLock(found->second->mutex);
    AIBinder* binder = found->second->binder;
    return binder != nullptr && binder->tryIncStrong() ? binder : nullptr;
}

void forgetOwnedObject(uint64_t id) {
    Directory& owned = directory();
    MutexLock lock(owned.mutex);
    owned.objects.erase(id);
}

}  // namespace binder_host
