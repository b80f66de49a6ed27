#include "transport/SocketBinder.h"

#include <algorithm>
#include <new>

#include <android/binder_parcel_utils.h>

#include "binder/CommandArguments.h"
#include "binder/SystemTransactions.h"
#include "parcel/Parcel.h"
#include "transport/RemoteObjects.h"

namespace binder_host {

SocketBinder::SocketBinder(std::shared_ptr<void> owner, PeerLink* link, uint32_t handle)
    : mOwner(std::move(owner)), mLink(link), mHandle(handle) {}

SocketBinder::~SocketBinder() {
    // The last reference went with links still made: they end here, so that what their cookies
    // hold can be let go.
    std::vector<std::shared_ptr<DeathLink>> links;
    {
        MutexLock lock(mMutex);
        links.swap(mDeathLinks);
    }
    for (const auto& link : links) {
        if (link->end()) link->runUnlinked();
    }
    uint64_t id = 0;
    {
        MutexLock lock(mMutex);
        id = mObjectId;
    }
    if (id != 0) forgetRemoteObject(mLink->peerPid(), id, this);
    mLink->forgetImport(mHandle, this);
}

void SocketBinder::learnObjectId(uint64_t id) {
    MutexLock lock(mMutex);
    mObjectId = id;
}

// The socket shows a peer's end before anyone reads it, and a caller with nothing to watch for
// reads nothing between its calls.
bool SocketBinder::isAlive() const { return !mLink->peerHungUp(); }

std::string SocketBinder::targetDescriptor() const {
    {
        MutexLock lock(mMutex);
        if (mDescriptorKnown) return mDescriptor;
    }
    // Asked without the lock: should the connection break during the query, its teardown runs
    // the death recipients on this thread, and those take the lock. Two threads asking at once
    // both ask; a binder's interface never changes, so either answer will do.
    AParcel request;
    AParcel reply;
    std::string descriptor;
    if (mLink->transact(mHandle, kInterfaceTransaction, request, &reply, 0) != STATUS_OK ||
        ndk::AParcel_readData(&reply, &descriptor) != STATUS_OK) {
        return std::string();
    }
    MutexLock lock(mMutex);
    if (!mDescriptorKnown) {
        mDescriptor = std::move(descriptor);
        mDescriptorKnown = true;
    }
    return mDescriptor;
}

bool SocketBinder::associateClass(const AIBinder_Class* candidate) {
    const std::string descriptor = targetDescriptor();
    if (descriptor.empty() || descriptor != candidate->descriptor) return false;
    const AIBinder_Class* none = nullptr;
    clazz.compare_exchange_strong(none, candidate);
    return true;
}

const std::shared_ptr<OutgoingRegions>& SocketBinder::outgoingRegions() const {
    return mLink->outgoingRegions();
}

binder_status_t SocketBinder::deliver(transaction_code_t code, AParcel* request, AParcel* reply,
                                      binder_flags_t flags) {
    return mLink->transact(mHandle, code, *request, reply, flags);
}

binder_status_t SocketBinder::ping() {
    AParcel request;
    AParcel reply;
    return mLink->transact(mHandle, kPingTransaction, request, &reply, 0);
}

binder_status_t SocketBinder::dump(int fd, const char** args, uint32_t numArgs) {
    // The descriptor itself goes: the service writes the dump into it, however long.
    AParcel request;
    binder_status_t status = AParcel_writeParcelFileDescriptor(&request, fd);
    if (status == STATUS_OK) status = writeCommandArguments(&request, args, numArgs);
    if (status != STATUS_OK) return status;
    return commandStatus(kDumpTransaction, request);
}

binder_status_t SocketBinder::shellCommand(int in, int out, int err, const char** args,
                                           uint32_t numArgs) {
    AParcel request;
    binder_status_t status = STATUS_OK;
    for (int fd : {in, out, err}) {
        if (status == STATUS_OK) status = AParcel_writeParcelFileDescriptor(&request, fd);
    }
    if (status == STATUS_OK) status = writeCommandArguments(&request, args, numArgs);
    if (status != STATUS_OK) return status;
    return commandStatus(kShellCommandTransaction, request);
}

binder_status_t SocketBinder::commandStatus(transaction_code_t code, const AParcel& request) {
    AParcel reply;
    binder_status_t status = mLink->transact(mHandle, code, request, &reply, 0);
    if (status != STATUS_OK) return status;
    int32_t answer = STATUS_OK;
    status = AParcel_readInt32(&reply, &answer);
    return status != STATUS_OK ? status : answer;
}

bool SocketBinder::ownerReference(FrameObject* owner) {
    uint64_t id = 0;
    {
        MutexLock lock(mMutex);
        id = mObjectId;
    }
    if (id == 0) {
        // Asked without the lock, as targetDescriptor is; an object's id never changes.
        AParcel request;
        AParcel reply;
        int64_t answer = 0;
        if (mLink->transact(mHandle, kObjectIdTransaction, request, &reply, 0) != STATUS_OK ||
            AParcel_readInt64(&reply, &answer) != STATUS_OK || answer == 0) {
            return false;
        }
        id = static_cast<uint64_t>(answer);
        MutexLock lock(mMutex);
        mObjectId = id;
    }
    owner->ownerPid = static_cast<uint32_t>(mLink->peerPid());
    owner->objectId = id;
    return true;
}

binder_status_t SocketBinder::linkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) {
    {
        MutexLock lock(mMutex);
        if (mDied || !isAlive()) return STATUS_DEAD_OBJECT;
    }
    std::shared_ptr<DeathLink> link = newDeathLink(recipient, cookie);
    if (link == nullptr) return STATUS_NO_MEMORY;
    {
        MutexLock lock(mMutex);
        // Died meanwhile: the link ends here, as it would have with the others.
        if (mDied || !isAlive()) {
            link->end();
            return STATUS_DEAD_OBJECT;
        }
        try {
            mDeathLinks.erase(std::remove_if(mDeathLinks.begin(), mDeathLinks.end(),
                                             [](const std::shared_ptr<DeathLink>& each) {
                                                 return each->hasEnded();
                                             }),
                              mDeathLinks.end());
            mDeathLinks.push_back(link);
        } catch (const std::bad_alloc&) {
            link->end();
            return STATUS_NO_MEMORY;
        }
    }
    // From now on the peer's death must be seen even while no call is under way.
    mLink->watchForDeath();
    return STATUS_OK;
}

binder_status_t SocketBinder::unlinkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) {
    std::shared_ptr<DeathLink> unlinked;
    {
        MutexLock lock(mMutex);
        for (auto link = mDeathLinks.begin(); link != mDeathLinks.end(); ++link) {
            if ((*link)->state == recipient->state && (*link)->cookie == cookie &&
                !(*link)->hasEnded()) {
                unlinked = std::move(*link);
                mDeathLinks.erase(link);
                break;
            }
        }
    }
    if (unlinked == nullptr || !unlinked->end()) return STATUS_NAME_NOT_FOUND;
    // User code runs without the lock: it may well touch this binder again.
    unlinked->runUnlinked();
    return STATUS_OK;
}

void SocketBinder::died() {
    std::vector<std::shared_ptr<DeathLink>> links;
    {
        MutexLock lock(mMutex);
        if (mDied) return;
        mDied = true;
        links.swap(mDeathLinks);
    }
    // Each link is claimed just before its callbacks, so a recipient deleted meanwhile unlinks
    // the ones not reached yet.
    for (const auto& link : links) {
        if (!link->end()) continue;
        link->runDied();
        link->runUnlinked();
    }
}

}  // namespace binder_host
