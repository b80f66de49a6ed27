// The process a connection belongs to, as the connection sees it: everything a connection needs
// that a process has once (binder threads, the transaction buffer, oneway queues, its objects and
// services, the peers it knows, the watch on idle sockets) comes through this one interface,
// which the connection is given when it starts.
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

class LocalProcess {
public:
    // Binder threads. A job runs once one is free; false, with the job not taken, when none
    // can ever run it.
    [[nodiscard]] virtual bool runOnBinderThread(BinderJob* job) = 0;
    // One of the binder threads for a transaction the calling thread serves itself, when one is
    // free; given back with releaseBinderThread.
    [[nodiscard]] virtual bool claimBinderThread() = 0;
    virtual void releaseBinderThread() = 0;

    // The transaction buffer requests from other processes share (TransactionBuffer.h).
    virtual size_t transactionCost(size_t dataSize, size_t objectCount, bool oneway) = 0;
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

    // A connection opened (kept alive until it closes, and known as the way to its peer) or
    // closed; ids come from newConnectionId.
    virtual uint64_t newConnectionId() = 0;
    virtual void connectionOpened(uint64_t id, pid_t peer,
                                  const std::shared_ptr<Connection>& connection) = 0;
    virtual void connectionClosed(uint64_t id) = 0;

    // The watch on sockets nobody reads (see IdleWatcher.h).
    [[nodiscard]] virtual bool watchSocketOnce(int fd, uint64_t id) = 0;
    virtual void unwatchSocket(int fd) = 0;
    virtual void retryIdleSocket(uint64_t id) = 0;
    virtual int64_t serveStartTime() = 0;
    virtual void noteServeStarted() = 0;

protected:
    ~LocalProcess() = default;
};

}  // namespace binder_host
