#include "transport/ThisProcess.h"

#include <utility>

#include "process/BinderThreadPool.h"
#include "process/OnewayQueue.h"
#include "process/PublishedServices.h"
#include "transport/HandOffGrace.h"
#include "transport/IdleWatcher.h"
#include "transport/OwnedObjects.h"
#include "transport/OwnerReach.h"
#include "transport/PeerProcesses.h"
#include "transport/TransactionBuffer.h"

namespace binder_host {
namespace {

class ThisProcess final : public LocalProcess {
public:
    bool runOnBinderThread(BinderJob* job) override { return binder_host::runOnBinderThread(job); }
    bool claimBinderThread() override { return binder_host::claimBinderThread(); }
    void releaseBinderThread() override { binder_host::releaseBinderThread(); }

    size_t transactionCost(size_t dataSize, size_t objectCount, bool oneway) override {
        return transactionBufferCost(dataSize, objectCount, oneway);
    }
    bool reserveTransactionBuffer(size_t bytes, bool oneway) override {
        return binder_host::reserveTransactionBuffer(bytes, oneway);
    }
    void releaseTransactionBuffer(size_t bytes, bool oneway) override {
        binder_host::releaseTransactionBuffer(bytes, oneway);
    }
    int transactionBufferFd() override { return binder_host::transactionBufferFd(); }
    bool openBufferSlot(BufferSlot* slot) override { return binder_host::openBufferSlot(slot); }
    void releaseReservedBuffer(const BufferSlot& slot, size_t bytes, bool oneway) override {
        binder_host::releaseReservedBuffer(slot, bytes, oneway);
    }
    void closeBufferSlot(const BufferSlot& slot, size_t heldTotal, size_t heldOneway) override {
        binder_host::closeBufferSlot(slot, heldTotal, heldOneway);
    }
    binder_status_t queueOneway(AIBinder* target, transaction_code_t code, binder_flags_t flags,
                                ParcelPointer request, const CallingIdentity& caller,
                                std::function<void()> releaseBuffer,
                                std::function<binder_status_t(AParcel*)> complete) override {
        return binder_host::queueOneway(target, code, flags, std::move(request), caller,
                                        std::move(releaseBuffer), std::move(complete));
    }

    AIBinder* findOwnedObject(uint64_t id) override { return binder_host::findOwnedObject(id); }
    uint64_t ownedObjectId(AIBinder* binder) override { return binder_host::ownedObjectId(binder); }
    AIBinder* publishedService(const std::string& instance) override {
        return binder_host::publishedService(instance);
    }
    binder_status_t ensureEndpoint() override { return binder_host::ensureEndpoint(*this); }
    bool endpointListening() override { return binder_host::endpointListening(); }

    bool ownedObjectAtHand(uint32_t ownerPid, uint64_t objectId, AIBinder** binder) override {
        return binder_host::ownedObjectAtHand(ownerPid, objectId, binder);
    }
    AIBinder* reachOwnedObject(uint32_t ownerPid, uint64_t objectId) override {
        return reachOwnedObjectWithin(*this, ownerPid, objectId);
    }
    void releaseAfterHandOffGrace(std::vector<AIBinder*> binders) override {
        binder_host::releaseAfterHandOffGrace(std::move(binders));
    }

    uint64_t newConnectionId() override { return binder_host::newConnectionId(); }
    void connectionOpened(uint64_t id, pid_t peer,
                          const std::shared_ptr<Connection>& connection) override {
        // Kept alive until the socket closes; kept first, as a reader may find it closed at once.
        keepOpen(id, connection);
        rememberPeer(peer, connection);
    }
    void connectionClosed(uint64_t id) override { stopKeepingOpen(id); }

    bool watchSocketOnce(int fd, uint64_t id) override {
        return binder_host::watchSocketOnce(fd, id);
    }
    void unwatchSocket(int fd) override { binder_host::unwatchSocket(fd); }
    void retryIdleSocket(uint64_t id) override { binder_host::retryIdleSocket(id); }
    int64_t serveStartTime() override { return binder_host::serveStartTime(); }
    void noteServeStarted() override { binder_host::noteServeStarted(); }
};

}  // namespace

LocalProcess& thisProcess() {
    // Never destroyed: connections end during exit.
    static auto* instance = new ThisProcess();
    return *instance;
}

}  // namespace binder_host
