/*
 * Gives connections one interface to the process-wide services: binder threads, polling, the
 * transaction buffer, the oneway queue, owned objects and known peers. The adapter has no fields;
 * each method forwards to a free function or to the shared poll set, so state and locking live
 * there. A connection can thus work against LocalProcess without naming those parts.
 */
#include "transport/ThisProcess.h"

#include <utility>

#include "process/BinderThreads.h"
#include "process/OnewayQueue.h"
#include "process/PollSet.h"
#include "process/PublishedServices.h"
#include "transport/HandOffGrace.h"
#include "transport/OwnedObjects.h"
#include "transport/OwnerReach.h"
#include "transport/PeerProcesses.h"
#include "transport/TransactionBuffer.h"

namespace binder_host {
namespace {

class ThisProcess final : public LocalProcess {
public:
    void queueWork(BinderJob* job) override { queueBinderWork(job); }
    // The namespace qualifier matters wherever method and function share a name: unqualified, the
    // call would find the member first and recurse or fail to compile.
    bool onBinderThread() override { return binder_host::onBinderThread(); }
    bool hasBinderThreads() override { return binder_host::hasBinderThreads(); }
    void beforeServing() override { binder_host::beforeServing(); }
    void serveBegins(const std::weak_ptr<PollTarget>& target) override {
        binder_host::serveBegins(target);
    }
    void serveEnds() override { binder_host::serveEnds(); }
    bool mayStay() override { return binder_host::mayStay(); }

    uint64_t pollAdd(int fd, std::shared_ptr<PollTarget> target) override {
        return processPoll().add(fd, std::move(target));
    }
    bool pollArm(int fd, uint64_t id) override { return processPoll().arm(fd, id); }
    void pollDisarm(int fd, uint64_t id) override { processPoll().disarm(fd, id); }
    void pollRemove(int fd, uint64_t id) override { processPoll().remove(fd, id); }

    // Data is rounded up to 8 bytes, at least 8, plus 8 per object and 96 if oneway: 13 bytes with
    // 2 objects, oneway, cost 16 + 16 + 96 = 128.
    size_t transactionCost(size_t dataSize, size_t objectCount, bool oneway) override {
        return transactionBufferCost(dataSize, objectCount, oneway);
    }
    // Oneway bytes count against the whole limit and also against half of it: with the default
    // 1040384 bytes, oneway calls are refused beyond 520192 even if the rest is free. Release with
    // the same size and flag, or the two counts drift.
    bool reserveTransactionBuffer(size_t bytes, bool oneway) override {
        return binder_host::reserveTransactionBuffer(bytes, oneway);
    }
    void releaseTransactionBuffer(size_t bytes, bool oneway) override {
        binder_host::releaseTransactionBuffer(bytes, oneway);
    }
    // The highest limit set so far; lowering the limit doesn't lower this.
    size_t largestTransactionBuffer() override { return binder_host::largestTransactionBuffer(); }
    // Is -1 when the buffer's page couldn't be shared; openBufferSlot then fails too.
    int transactionBufferFd() override { return binder_host::transactionBufferFd(); }
    bool openBufferSlot(BufferSlot* slot) override { return binder_host::openBufferSlot(slot); }
    // Gives the bytes back to the buffer even if the slot isn't open.
    void releaseReservedBuffer(const BufferSlot& slot, size_t bytes, bool oneway) override {
        binder_host::releaseReservedBuffer(slot, bytes, oneway);
    }
    // Returns only what the slot counted beyond the held amounts: 4096 counted with 1024 held
    // gives back 3072, and the held 1024 are released separately later.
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
    // Hands over this object, so the endpoint works through the same interface; reachOwnedObject
    // does likewise.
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

    void connectionOpened(pid_t peer, const std::shared_ptr<Connection>& connection) override {
        rememberPeer(peer, connection);
    }
};

}  // namespace

// The first call constructs the instance, and the language makes that safe when several threads
// arrive at once.
LocalProcess& thisProcess() {
    // Never destroyed: connections end during exit.
    static auto* instance = new ThisProcess();
    return *instance;
}

}  // namespace binder_host
