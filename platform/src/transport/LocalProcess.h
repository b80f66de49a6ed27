// The process a connection belongs to, as the connection sees it: everything a connection needs
// that a process has once (binder threads and their work queue, the poll of its connections, the
// transaction buffer, oneway queues, its objects and services, the peers it knows) comes through
// this one interface, which the connection is given when it starts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>

#include "parcel/Parcel.h"
#include "process/CallingIdentity.h"
#include "transport/TransactionBufferPage.h"

namespace binder_host {

class BinderJob;
class Connection;
class PollTarget;

class LocalProcess {
public:
    // Binder threads (BinderThreads.h). A job queued runs once one is free.
    virtual void queueWork(BinderJob* job) = 0;
    virtual bool onBinderThread() = 0;
    virtual bool hasBinderThreads() = 0;
    // The calling binder thread is about to serve: another is to wait on the poll meanwhile.
    virtual void beforeServing() = 0;
    // A binder thread serves with the socket unwatched, and may stay on it after (see
    // BinderThreads.h).
    virtual void serveBegins(const std::weak_ptr<PollTarget>& target) = 0;
    virtual void serveEnds() = 0;
    virtual bool mayStay() = 0;

    // The poll of the process's connections (PollSet.h).
    virtual uint64_t pollAdd(int fd, std::shared_ptr<PollTarget> target) = 0;
    virtual bool pollArm(int fd, uint64_t id) = 0;
    virtual void pollDisarm(int fd, uint64_t id) = 0;
    virtual void pollRemove(int fd, uint64_t id) = 0;

    // The transaction buffer requests from other processes share (TransactionBuffer.h).
    virtual size_t transactionCost(size_t dataSize, size_t objectCount, bool oneway) = 0;
    // The largest size the buffer has had: what an honest peer can hold of it at most.
    virtual size_t largestTransactionBuffer() = 0;
    [[nodiscard]] virtual bool reserveTransactionBuffer(size_t bytes, bool oneway) = 0;
    virtual void releaseTransactionBuffer(size_t bytes, bool oneway) = 0;
    virtual int transactionBufferFd() = 0;
    virtual bool openBufferSlot(BufferSlot* slot) = 0;
    virtual void releaseReservedBuffer(const BufferSlot& slot, size_t bytes, bool oneway) = 0;
    virtual void closeBufferSlot(const BufferSlot& slot, size_t heldTotal, size_t heldOneway) = 0;
    // Queues a oneway transaction behind the others for its binder (see OnewayQueue.h).
    virtual binder_status_t queueOneway(AIBinder* target, transaction_code_t code,
                                        binder_flags_t flags, ParcelPointer request,
                                        const CallingIdentity& caller,
                                        std::function<void()> releaseBuffer,
                                        std::function<binder_status_t(AParcel*)> complete) = 0;

    // Our objects by the ids other processes name them by, and our published services; each
    // with a strong reference for the caller, or null.
    virtual AIBinder* findOwnedObject(uint64_t id) = 0;
    // The id of our binder, given it the first time; 0 when none can be had.
    virtual uint64_t ownedObjectId(AIBinder* binder) = 0;
    virtual AIBinder* publishedService(const std::string& instance) = 0;
    // The endpoint at which processes handed one of our binders by a third reach us.
    virtual binder_status_t ensureEndpoint() = 0;
    virtual bool endpointListening() = 0;

    // An owner's object known here without asking anyone (see PeerProcesses.h).
    virtual bool ownedObjectAtHand(uint32_t ownerPid, uint64_t objectId, AIBinder** binder) = 0;
    // The owner's object, reached within a bound; null when it cannot be.
    virtual AIBinder* reachOwnedObject(uint32_t ownerPid, uint64_t objectId) = 0;
    // Drops the binders' references once a hand-off under way has had time to reach us.
    virtual void releaseAfterHandOffGrace(std::vector<AIBinder*> binders) = 0;

    // A connection opened: known from now on as the way to its peer.
    virtual void connectionOpened(pid_t peer, const std::shared_ptr<Connection>& connection) = 0;

protected:
    ~LocalProcess() = default;
};

}  // namespace binder_host
