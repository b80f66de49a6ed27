/*
 * Keeps a process-wide table from an owner's pid and object id to the weak link of the binder
 * standing for that object. The table holds no strong reference, so an entry can outlast its
 * binder; a lookup must win a strong reference under the lock or it reports nothing. Adoption
 * fills the table, and a binder's teardown clears its entry.
 */
#include "transport/RemoteObjects.h"

#include <functional>
#include <memory>
#include <new>
#include <unordered_map>

#include "binder/Binder.h"
#include "support/Mutex.h"

namespace binder_host {
namespace {

struct ObjectKey {
    pid_t pid;
    uint64_t id;
    bool operator==(const ObjectKey& other) const { return pid == other.pid && id == other.id; }
};

struct ObjectKeyHash {
    size_t operator()(const ObjectKey& key) const {
        return std::hash<uint64_t>()(key.id) ^ static_cast<size_t>(key.pid);
    }
};

struct RemoteObjects {
    Mutex mutex;
    std::unordered_map<ObjectKey, std::shared_ptr<WeakLink>, ObjectKeyHash> objects
        GUARDED_BY(mutex);
};

// Never destroyed: binders of other processes go during exit.
RemoteObjects& remoteObjects() {
    static auto* instance = new RemoteObjects();
    return *instance;
}

AIBinder* knownLocked(RemoteObjects& known, const ObjectKey& key) REQUIRES(known.mutex) {
    auto found = known.objects.find(key);
    if (found == known.objects.end()) return nullptr;
    // Taken inside the table's mutex. The count may already have reached zero while the entry
    // remains, hence the try.
    MutexLock linkLock(found->second->mutex);
    AIBinder* binder = found->second->binder;
    return binder != nullptr && binder->tryIncStrong() ? binder : nullptr;
}

}  // namespace

AIBinder* knownRemoteObject(pid_t ownerPid, uint64_t objectId) {
    RemoteObjects& known = remoteObjects();
    MutexLock lock(known.mutex);
    return knownLocked(known, ObjectKey{ownerPid, objectId});
}

AIBinder* adoptRemoteObject(pid_t ownerPid, uint64_t objectId, AIBinder* binder) {
    AIBinder* standing = nullptr;
    {
        RemoteObjects& known = remoteObjects();
        MutexLock lock(known.mutex);
        const ObjectKey key{ownerPid, objectId};
        standing = knownLocked(known, key);
        if (standing == nullptr) {
            try {
                // Overwrites a dead binder's entry; when memory runs out, the binder is still
                // returned, but lookups won't find it.
                known.objects[key] = binder->weakLink;
            } catch (const std::bad_alloc&) {
            }
            return binder;
        }
    }
    // Outside the lock, since dropping a last reference runs a destructor that calls
    // forgetRemoteObject, which takes the same mutex.
    if (standing != binder) {
        AIBinder_decStrong(binder);
    } else {
        // The same binder came back: the caller's reference and the lookup's make two, and one
        // must go.
        AIBinder_decStrong(standing);
    }
    return standing;
}

void forgetRemoteObject(pid_t ownerPid, uint64_t objectId, const AIBinder* binder) {
    RemoteObjects& known = remoteObjects();
    MutexLock lock(known.mutex);
    auto found = known.objects.find(ObjectKey{ownerPid, objectId});
    // A successor may have taken the key since this binder's last reference went; its entry must
    // stay.
    if (found != known.objects.end() && found->second == binder->weakLink) {
        known.objects.erase(found);
    }
}

}  // namespace binder_host
