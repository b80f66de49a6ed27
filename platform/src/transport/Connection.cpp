#include "transport/Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <android/binder_parcel_utils.h>
#include <binder_host/test_support.h>

#include "binder/Binder.h"
#include "binder/SystemTransactions.h"
#include "support/SymbolAttributes.h"
#include "transport/PeerBuffer.h"
#include "transport/SocketBinder.h"

namespace binder_host {
namespace {

// Thread starts still to fail, for tests of a process that has no threads left.
std::atomic<int> threadStartFailures{0};

bool takeThreadStartFailure() {
    int left = threadStartFailures.load(std::memory_order_relaxed);
    while (left > 0 && !threadStartFailures.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

// Starts a thread that runs `body` on the connection: readAsThread for a thread handed the read
// role, which ends when it gives the role up, or flushAsThread. Such threads come and go with
// need: a reader serves each connection of the publishing side, and others run only briefly.
bool startThread(std::shared_ptr<Connection> connection, void (Connection::*body)()) {
    if (takeThreadStartFailure()) return false;
    try {
        std::thread([connection = std::move(connection), body] { (*connection.*body)(); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool startReaderThread(std::shared_ptr<Connection> connection) {
    return startThread(std::move(connection), &Connection::readAsThread);
}

bool fitsOneFrame(const AParcel& parcel) {
    return parcel.data.size() <= kMaxTransactionData &&
           parcel.descriptors.size() <= kMaxTransactionDescriptors &&
           parcel.objects.size() + parcel.descriptors.size() <= kMaxTransactionObjects;
}

// The incoming call this thread serves, when it came over a connection: a call this thread
// makes back over that connection names it, so that the peer runs it on the thread that waits.
struct ServingCall {
    const Connection* connection = nullptr;
    uint64_t callId = 0;
};
thread_local ServingCall tServing BINDER_HOST_STATIC_TLS;

class ScopedServing {
public:
    ScopedServing(const Connection* connection, uint64_t callId) : mOuter(tServing) {
        tServing = ServingCall{connection, callId};
    }
    ~ScopedServing() { tServing = mOuter; }
    ScopedServing(const ScopedServing&) = delete;
    ScopedServing& operator=(const ScopedServing&) = delete;

private:
    const ServingCall mOuter;
};

}  // namespace

// A transaction served on a binder thread, for when the reader cannot serve it itself.
class Connection::IncomingJob final : public IncomingWork {
public:
    // The job's place in the transaction buffer is given back once it is answered.
    IncomingJob(std::shared_ptr<Connection> connection, AIBinder* target, ParcelPointer request,
                const FrameView& frame, const BufferHold& hold)
        : mConnection(std::move(connection)),
          mTarget(target),
          mRequest(std::move(request)),
          mCallId(frame.callId),
          mCode(frame.code),
          mFlags(frame.flags & ~kReservedBySender),
          mHold(hold) {}

    // Counted against the connection's bound while it waits for a thread. A descriptor counts
    // as kQueuedDescriptorCost bytes, so that waiting requests hold few of the process's.
    void countAsQueued() {
        mQueuedBytes = mRequest->data.size() + sizeof(*this) +
                       kQueuedDescriptorCost * mRequest->descriptors.size();
        mConnection->mQueuedRequestBytes.fetch_add(mQueuedBytes);
    }

    // The owners of binders in the request are reached before it runs.
    void reachOwnersFirst(std::vector<UnreachedOwner> unreached) {
        mUnreached = std::move(unreached);
    }
    std::vector<UnreachedOwner> takeUnreached() { return std::move(mUnreached); }

    void run() override {
        mConnection->mQueuedRequestBytes.fetch_sub(mQueuedBytes);
        ParcelPointer reply(newParcel());
        if (reply != nullptr) reply->data.sendsThrough(mConnection->outgoingRegions());
        binder_status_t status = STATUS_NO_MEMORY;
        const binder_status_t reached =
            mUnreached.empty() ? STATUS_OK : mConnection->reachOwners(mRequest.get(), mUnreached);
        if (reached != STATUS_OK) {
            status = reached;
        } else if (reply != nullptr) {
            ScopedCallingIdentity identity(mConnection->mPeer);
            ScopedServing serving(mConnection.get(), mCallId);
            status = mTarget->deliver(mCode, mRequest.get(), reply.get(), mFlags);
        }
        // Its descriptors are closed, and its place in the buffer free, before the caller hears
        // back.
        mRequest.reset();
        AIBinder_decStrong(mTarget);
        mConnection->releaseHold(mHold);
        if ((mFlags & FLAG_ONEWAY) == 0) {
            const AParcel empty;
            mConnection->sendReply(mCallId, status, reply != nullptr ? *reply : empty);
        }
        delete this;
    }

    // For a job that could not be queued: its request back, and the job gone without a word;
    // its place in the buffer is the caller's again.
    ParcelPointer takeRequest() { return std::move(mRequest); }
    void forget() { delete this; }

    // Answers with `status` instead of running, for a job no thread can take.
    void refuse(binder_status_t status) override {
        mConnection->mQueuedRequestBytes.fetch_sub(mQueuedBytes);
        mConnection->releaseUnreached(mUnreached);
        AIBinder_decStrong(mTarget);
        mConnection->releaseHold(mHold);
        if ((mFlags & FLAG_ONEWAY) == 0) mConnection->sendReply(mCallId, status, AParcel());
        delete this;
    }

private:
    ~IncomingJob() = default;

    const std::shared_ptr<Connection> mConnection;
    AIBinder* const mTarget;
    ParcelPointer mRequest;
    std::vector<UnreachedOwner> mUnreached;
    const uint64_t mCallId;
    const transaction_code_t mCode;
    const binder_flags_t mFlags;
    const BufferHold mHold;
    size_t mQueuedBytes = 0;
};

Connection::Connection(LocalProcess& process, int fd, bool keepsReader, bool closeWhenUnused)
    : mProcess(process),
      mChannel(fd),
      mKeepsReader(keepsReader),
      mCloseWhenUnused(closeWhenUnused),
      mId(process.newConnectionId()) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        mPeer = CallingIdentity{credentials.uid, credentials.pid};
    }
}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::start(LocalProcess& process, int fd, Options options) {
    AIBinder* const root = options.root;
    const bool serves = options.serves || root != nullptr;
    std::shared_ptr<Connection> connection(
        new Connection(process, fd, serves, options.closeWhenUnused));
    if (options.openCount != nullptr) {
        options.openCount->fetch_add(1);
        connection->mOpenCount = std::move(options.openCount);
    }
    connection->sendHello();
    process.connectionOpened(connection->mId, connection->mPeer.pid, connection);
    if (serves) {
        {
            MutexLock lock(connection->mMutex);
            if (root != nullptr) {
                // The peer holds handle 0 once from the start: its peerRoot() accounts for it.
                AIBinder_incStrong(root);
                connection->mHandles.exportRoot(root);
            }
            connection->mRead.role = Role::kThread;
        }
        if (!options.readHere && !startReaderThread(connection)) {
            // Out of threads: nobody would read the peer's calls, so it is told now.
            {
                MutexLock lock(connection->mMutex);
                connection->mRead.role = Role::kFree;
            }
            connection->tearDown();
            return nullptr;
        }
    }
    return connection;
}

AIBinder* Connection::peerRoot() { return importHandle(0); }

bool Connection::isDead() const {
    MutexLock lock(mMutex);
    return mRead.role == Role::kClosed;
}

bool Connection::peerHungUp() const {
    pollfd socket{mChannel.fd(), POLLRDHUP, 0};
    return poll(&socket, 1, 0) != 0 || isDead();
}

void Connection::watchForDeath() {
    if (mWatchesDeath.load(std::memory_order_relaxed)) return;
    MutexLock lock(mMutex);
    mWatchesDeath.store(true, std::memory_order_relaxed);
    watchIdleSocketLocked();
}

void Connection::idleSocketReady() {
    RoleHandover handover;
    {
        MutexLock lock(mMutex);
        // A call took the role meanwhile: it reads what came.
        if (mRead.role != Role::kFree || !mRead.watched) return;
        mRead.watched = false;
        mProcess.unwatchSocket(mChannel.fd());
        // The event of an earlier watch, and what came was read by a call since: nothing to
        // hand over, and the socket is watched on.
        pollfd socket{mChannel.fd(), POLLIN | POLLRDHUP, 0};
        if (poll(&socket, 1, 0) == 0) {
            watchIdleSocketLocked();
            return;
        }
        mRead.role = Role::kThread;
        handover.startReader = true;
    }
    finishHandover(&handover);
}

void Connection::watchIdleSocketAgain() {
    RoleHandover handover;
    {
        MutexLock lock(mMutex);
        if (mRead.role != Role::kFree) return;
        if (mChannel.hasUnreadBytes()) {
            mRead.role = Role::kThread;
            handover.startReader = true;
        } else {
            watchIdleSocketLocked();
        }
    }
    finishHandover(&handover);
}

void Connection::watchIdleSocket() {
    MutexLock lock(mMutex);
    watchIdleSocketLocked();
}

void Connection::putRoleDownLocked() {
    mRead.role = Role::kFree;
    // While a reader thread runs a transaction, the watcher watches only once it runs long.
    if (!mRead.servingInline) watchIdleSocketLocked();
}

void Connection::watchDuringLongServe() {
    MutexLock lock(mMutex);
    if (mRead.servingInline) watchIdleSocketLocked();
}

void Connection::watchIdleSocketLocked() {
    if (mRead.role != Role::kFree || mRead.watched) return;
    // A side that only calls hears nothing between its calls but the peer's end, which matters
    // only to death recipients: the next call finds it anyway. Unless the process has an
    // endpoint: then a peer may ask it for an object at any time.
    if (!mKeepsReader.load(std::memory_order_relaxed) &&
        !mWatchesDeath.load(std::memory_order_relaxed) && !mProcess.endpointListening()) {
        return;
    }
    // Should nothing be able to watch, the next time the role is put down tries again.
    if (!mProcess.watchSocketOnce(mChannel.fd(), mId)) return;
    mRead.watched = true;
}

void Connection::takeFreeRoleLocked(Role role) {
    mRead.role = role;
    if (!mRead.watched) return;
    mRead.watched = false;
    mProcess.unwatchSocket(mChannel.fd());
}

void Connection::finishHandover(RoleHandover* handover) {
    if (handover->wake != nullptr) handover->wake->signal();
    if (handover->startReader && !startReaderThread(shared_from_this())) {
        // No thread to be had: the idle watcher hands the socket over again in a while. Not
        // watched meanwhile, lest it find the socket readable at once, again and again.
        {
            MutexLock lock(mMutex);
            if (mRead.role != Role::kThread) return;
            mRead.role = Role::kFree;
        }
        mProcess.retryIdleSocket(mId);
    }
}

void Connection::runChained(PendingCall* call, IncomingWork* job) {
    job->run();
    MutexLock lock(mMutex);
    call->servingChain = false;
}

void Connection::releaseRoleLocked(RoleHandover* handover) {
    if (mRead.role == Role::kClosed) return;
    if (mChannel.hasUnreadBytes()) {
        // Bytes already read belong to whoever reads next: a thread, at once, for the socket
        // will not wake a watcher for them.
        mRead.role = Role::kThread;
        handover->startReader = true;
    } else if (PendingCall* next = mPending.firstWaiting()) {
        next->holdsRole = true;
        mRead.role = Role::kCaller;
        handover->wake = next->event;
    } else if (mRead.readerOwed && mKeepsReader.load(std::memory_order_relaxed)) {
        mRead.readerOwed = false;
        mRead.role = Role::kThread;
        handover->startReader = true;
    } else {
        putRoleDownLocked();
    }
}

void Connection::startOwedReaderLocked(RoleHandover* handover) {
    if (mRead.role != Role::kFree || !mRead.readerOwed) return;
    mRead.readerOwed = false;
    takeFreeRoleLocked(Role::kThread);
    handover->startReader = true;
}

binder_status_t Connection::sendFrame(const Frame& head, const ParcelData* data,
                                      const std::vector<FrameObject>& objects,
                                      const std::vector<int>& descriptors) {
    bool flusherOwed = false;
    const binder_status_t status = mChannel.send(
        head, data != nullptr ? data->data() : nullptr, data != nullptr ? data->size() : 0,
        objects.data(), objects.size(), &flusherOwed, descriptors.data(), descriptors.size(),
        data != nullptr ? data->regionIn(mChannel.outgoingRegions().get()) : -1);
    if (flusherOwed && !startThread(shared_from_this(), &Connection::flushAsThread)) {
        // Nothing would ever send the backlog: the peer is cut off rather than left waiting.
        mChannel.cutOffNow();
    }
    return status;
}

void Connection::flushAsThread() { mChannel.flush(); }

AIBinder* Connection::exportedTarget(uint32_t handle) {
    AIBinder* binder = mHandles.exported(handle);
    AIBinder_incStrong(binder);
    return binder;
}

binder_status_t Connection::frameObjects(const AParcel& parcel, std::vector<FrameObject>* objects,
                                         std::vector<int>* descriptors) {
    std::vector<FrameObject> owners;
    if (!parcel.objects.empty() || !parcel.descriptors.empty()) {
        try {
            objects->reserve(parcel.objects.size() + parcel.descriptors.size());
            FrameObjects::findOwners(parcel, this, &owners);
        } catch (const std::bad_alloc&) {
            return STATUS_NO_MEMORY;
        }
    }
    {
        MutexLock lock(mMutex);
        if (mRead.role == Role::kClosed) return STATUS_DEAD_OBJECT;
        bool exportedNew = false;
        try {
            FrameObjects::exportBinders(parcel, owners, &mHandles, objects, &exportedNew);
        } catch (const std::bad_alloc&) {
            return STATUS_NO_MEMORY;
        }
        if (exportedNew && !mKeepsReader.load(std::memory_order_relaxed)) {
            // The peer may call our binders whenever it likes: a reader thread takes the role
            // the next time it is put down.
            mKeepsReader.store(true, std::memory_order_relaxed);
            mRead.readerOwed = true;
        }
    }
    return FrameObjects::addDescriptors(parcel, objects, descriptors);
}

AIBinder* Connection::importHandle(uint32_t handle) {
    MutexLock lock(mMutex);
    // Reuse the live binder for this handle, unless it is already on its way out.
    if (auto* known = static_cast<SocketBinder*>(mHandles.imported(handle))) {
        if (known->tryIncStrong()) {
            mHandles.addImportHold(handle);
            return known;
        }
    }
    auto* binder = new (std::nothrow) SocketBinder(shared_from_this(), this, handle);
    if (binder != nullptr) mHandles.setImport(handle, binder);
    return binder;
}

AIBinder* Connection::exportedBinder(uint32_t handle) {
    MutexLock lock(mMutex);
    return exportedTarget(handle);
}

bool Connection::ownedAtHand(const FrameObject& owned, AIBinder** binder) {
    // The peer names itself: its lent hold is as good as any.
    if (static_cast<pid_t>(owned.ownerPid) == mPeer.pid) {
        *binder = importHandle(owned.handle);
        return true;
    }
    if (!mProcess.ownedObjectAtHand(owned.ownerPid, owned.objectId, binder)) return false;
    sendRelease(owned.handle, 1);
    return true;
}

binder_status_t Connection::reachOwners(AParcel* parcel,
                                        const std::vector<UnreachedOwner>& unreached) {
    bool reachedAll = true;
    for (const UnreachedOwner& owner : unreached) {
        AIBinder* binder = mProcess.reachOwnedObject(owner.ownerPid, owner.objectId);
        parcel->objects[owner.slot].binder = binder;
        sendRelease(owner.handle, 1);
        if (binder == nullptr) reachedAll = false;
    }
    return reachedAll ? STATUS_OK : STATUS_DEAD_OBJECT;
}

void Connection::releaseUnreached(const std::vector<UnreachedOwner>& unreached) {
    for (const UnreachedOwner& owner : unreached) sendRelease(owner.handle, 1);
}

void Connection::sendRelease(uint32_t handle, uint32_t count) {
    Frame release;
    release.type = FrameType::kRelease;
    release.handle = handle;
    release.releaseCount = count;
    sendFrame(release, nullptr, {});
}

void Connection::sendHello() {
    if (!mProcess.openBufferSlot(&mSlot)) return;
    const int buffer = mProcess.transactionBufferFd();
    Frame hello;
    hello.type = FrameType::kHello;
    hello.bufferSlot = mSlot.index;
    hello.bufferGeneration = mSlot.generation;
    // Should it not go, the socket is broken and the first read ends the connection.
    sendFrame(hello, nullptr, {}, {buffer});
}

bool Connection::takePeerBuffer(const FrameView& frame) {
    // The peer says it once; its buffer is something else than a page it may not shrink: it is
    // not one of ours, and could make our reserving fault.
    const BufferSlot slot{frame.bufferSlot, frame.bufferGeneration, true};
    {
        MutexLock lock(mMutex);
        if (mPeerHelloSeen) return false;
        mPeerHelloSeen = true;
    }
    // A process out of descriptors lost it on the way in: our requests then take their place
    // as they arrive there.
    if (frame.descriptorsLost) return true;
    std::unique_ptr<PeerBuffer> buffer = PeerBuffer::map(frame.descriptors[0], slot);
    if (buffer == nullptr) return false;
    MutexLock lock(mMutex);
    mPeerBufferOwner = std::move(buffer);
    mPeerBuffer.store(mPeerBufferOwner.get(), std::memory_order_release);
    return true;
}

bool Connection::holdArrival(const FrameView& frame, BufferHold* hold) {
    hold->oneway = (frame.flags & FLAG_ONEWAY) != 0;
    hold->bytes = mProcess.transactionCost(frame.dataSize, frame.objectCount, hold->oneway);
    // Only a peer that was given a slot can have reserved through it.
    hold->bySender = (frame.flags & kReservedBySender) != 0 && mSlot.open;
    if (!hold->bySender) return mProcess.reserveTransactionBuffer(hold->bytes, hold->oneway);
    MutexLock lock(mMutex);
    mHeldTotal += hold->bytes;
    if (hold->oneway) mHeldOneway += hold->bytes;
    return true;
}

void Connection::releaseHold(const BufferHold& hold) {
    if (!hold.bySender) {
        mProcess.releaseTransactionBuffer(hold.bytes, hold.oneway);
        return;
    }
    // Under the lock, so that the slot's close at the connection's end counts it exactly once.
    MutexLock lock(mMutex);
    mHeldTotal -= std::min(mHeldTotal, hold.bytes);
    if (hold.oneway) mHeldOneway -= std::min(mHeldOneway, hold.bytes);
    mProcess.releaseReservedBuffer(mSlot, hold.bytes, hold.oneway);
}

binder_status_t Connection::transact(uint32_t handle, transaction_code_t code,
                                     const AParcel& request, AParcel* reply, binder_flags_t flags) {
    if (!fitsOneFrame(request)) return STATUS_FAILED_TRANSACTION;
    Frame head;
    head.type = FrameType::kTransaction;
    head.handle = handle;
    head.code = code;
    head.flags = flags;
    std::vector<FrameObject> objects;
    std::vector<int> descriptors;
    // A oneway call waits too, but only until the receiver has queued it: a full queue fails
    // it here, as a device fails it when the receiver's buffer is full.
    const bool oneway = (flags & FLAG_ONEWAY) != 0;
    if (!oneway && tServing.connection == this) head.chainedTo = tServing.callId;
    PendingCall call;
    call.reply = reply;
    call.event = thisThreadWakeEvent();
    if (call.event == nullptr) return STATUS_NO_MEMORY;
    if (!request.objects.empty() || !request.descriptors.empty()) {
        const binder_status_t framed = frameObjects(request, &objects, &descriptors);
        if (framed != STATUS_OK) return framed;
    }
    // A oneway call's place in the peer's buffer is taken before it goes, so that one that does
    // not fit fails here at once, whatever the peer is doing.
    PeerBuffer* const peerBuffer = oneway ? mPeerBuffer.load(std::memory_order_acquire) : nullptr;
    const size_t cost = mProcess.transactionCost(request.data.size(), objects.size(), oneway);
    if (peerBuffer != nullptr) {
        const binder_status_t reserved = peerBuffer->reserve(cost, oneway);
        if (reserved != STATUS_OK) return reserved;
        head.flags |= kReservedBySender;
    }
    // Taken here, the role is this call's alone: no other thread changes call.holdsRole.
    RoleHandover owedReader;
    {
        MutexLock lock(mMutex);
        if (mRead.role == Role::kClosed || !mPending.add(&call)) {
            if (peerBuffer != nullptr) peerBuffer->cancel(cost, oneway);
            return mRead.role == Role::kClosed ? STATUS_DEAD_OBJECT : STATUS_NO_MEMORY;
        }
        head.callId = mPending.newId();
        call.id = head.callId;
        if (mRead.role == Role::kFree) {
            takeFreeRoleLocked(Role::kCaller);
            call.holdsRole = true;
        }
        startOwedReaderLocked(&owedReader);
    }
    finishHandover(&owedReader);
    const binder_status_t sent = sendFrame(head, &request.data, objects, descriptors);
    if (sent != STATUS_OK) {
        if (peerBuffer != nullptr) peerBuffer->cancel(cost, oneway);
        // The call cannot be answered. Should it hold the role, a reader thread takes the role
        // over: whatever the socket still has, its end included, is read.
        RoleHandover handover;
        {
            MutexLock lock(mMutex);
            const bool listed = !call.finished && mPending.remove(&call);
            if (call.holdsRole && mRead.role != Role::kClosed) {
                mRead.role = Role::kThread;
                handover.startReader = true;
            }
            // Out of the list but unanswered, the call is being finished by the thread that
            // took it out (a reader tearing the connection down): it must not go first.
            while (!listed && !call.finished) {
                call.event->reset();
                lock.unlock();
                call.event->wait();
                lock.lock();
            }
        }
        finishHandover(&handover);
        return sent;
    }
    for (;;) {
        IncomingWork* job = nullptr;
        {
            MutexLock lock(mMutex);
            while (!call.finished && !call.holdsRole && call.chained.empty()) {
                // A closed connection's reader is finishing every call: this one is among them.
                if (mRead.role == Role::kFree) {
                    takeFreeRoleLocked(Role::kCaller);
                    call.holdsRole = true;
                    break;
                }
                // Whoever answers the call, hands it the role or a transaction of its chain
                // changes it under the lock first, so a signal always comes after this reset; a
                // stale one only means one more look.
                call.event->reset();
                lock.unlock();
                call.event->wait();
                lock.lock();
            }
            if (!call.holdsRole && !call.chained.empty()) {
                job = call.chained.front();
                call.chained.erase(call.chained.begin());
                call.servingChain = true;
            }
        }
        if (job != nullptr) {
            // The peer's thread that serves this call called back: this thread, which waits for
            // that very call, serves it, so the chain takes no other thread.
            runChained(&call, job);
            continue;
        }
        if (!call.holdsRole) break;
        // Returns with the role put down: the call finished, or a transaction of its chain came.
        readAsCaller(&call);
    }
    // A transaction chained as the call ended is still the chain's: run unless the connection
    // is gone.
    for (;;) {
        IncomingWork* job = nullptr;
        bool closed = false;
        {
            MutexLock lock(mMutex);
            if (call.chained.empty()) break;
            job = call.chained.front();
            call.chained.erase(call.chained.begin());
            closed = mRead.role == Role::kClosed;
            call.servingChain = !closed;
        }
        if (closed) {
            job->refuse(STATUS_DEAD_OBJECT);
        } else {
            runChained(&call, job);
        }
    }
    binder_status_t status = STATUS_OK;
    {
        MutexLock lock(mMutex);
        status = call.status;
    }
    if (!call.unreached.empty()) {
        // The role is down by now: an owner that waits on this connection can be answered.
        if (status == STATUS_OK) {
            status = reachOwners(reply, call.unreached);
        } else {
            releaseUnreached(call.unreached);
        }
    }
    return status;
}

void Connection::readAsCaller(PendingCall* call) {
    // This thread reads, so only it finishes its own call; it stays listed until the role is
    // put down, both under one lock.
    bool ownListed = !call->finished;
    bool open = true;
    bool chainCame = false;
    while (!call->finished && !chainCame) {
        FrameView frame;
        if (!mChannel.next(&frame)) {
            open = false;
            break;
        }
        bool valid = true;
        switch (frame.type) {
            case FrameType::kReply:
                if (frame.callId == call->id) {
                    const binder_status_t copied = toParcel(frame, call->reply, &call->unreached);
                    valid = copied != STATUS_BAD_VALUE;
                    call->status = copied == STATUS_OK ? frame.status : copied;
                    call->finished = true;
                } else {
                    bool handedOver = false;
                    valid = deliverReply(frame, false, &handedOver);
                }
                break;
            case FrameType::kTransaction: {
                // Served on a binder thread, or by this thread when it is of this call's own
                // chain: then the role is put down first.
                bool keepReading = true;
                valid = serveTransaction(frame, false, &keepReading);
                MutexLock lock(mMutex);
                if (!call->chained.empty()) chainCame = true;
                break;
            }
            case FrameType::kRelease:
                valid = handleRelease(frame);
                break;
            case FrameType::kHello:
                valid = takePeerBuffer(frame);
                break;
            case FrameType::kGiveBack:  // taken in by the channel
                break;
        }
        if (!valid) {
            open = false;
            break;
        }
    }
    if (!open) {
        // Fails every waiting call, this one too unless its broken reply already did.
        {
            MutexLock lock(mMutex);
            if (call->finished && ownListed) mPending.remove(call);
            call->holdsRole = false;
        }
        tearDown();
        return;
    }
    RoleHandover handover;
    {
        MutexLock lock(mMutex);
        // Still waiting when a transaction of its chain came: it stays listed for its reply.
        if (ownListed && call->finished) mPending.remove(call);
        call->holdsRole = false;
        releaseRoleLocked(&handover);
    }
    finishHandover(&handover);
}

bool Connection::deliverReply(const FrameView& frame, bool handRole, bool* roleHandedOver) {
    PendingCall* call = nullptr;
    {
        MutexLock lock(mMutex);
        call = mPending.take(frame.callId);
        // A reply to no call of ours means the peer is broken.
        if (call == nullptr) return false;
    }
    // Out of the list, the call is this thread's to finish: its caller only waits.
    const binder_status_t copied = toParcel(frame, call->reply, &call->unreached);
    const bool valid = copied != STATUS_BAD_VALUE;
    WakeEvent* wake = nullptr;
    {
        MutexLock lock(mMutex);
        call->status = copied == STATUS_OK ? frame.status : copied;
        call->finished = true;
        if (!call->holdsRole) {
            wake = call->event;
            if (valid && handRole && !call->servingChain && mRead.role != Role::kClosed) {
                call->holdsRole = true;
                mRead.role = Role::kCaller;
                *roleHandedOver = true;
            }
        }
    }
    if (wake != nullptr) wake->signal();
    return valid;
}

bool Connection::serveTransaction(const FrameView& frame, bool mayRunHere, bool* keepReading) {
    *keepReading = true;
    const bool oneway = (frame.flags & FLAG_ONEWAY) != 0;
    // The request holds its place in the process's buffer until it is answered; one that finds
    // no room fails in its sender, and the connection goes on.
    BufferHold reserved;
    if (!holdArrival(frame, &reserved)) {
        sendReply(frame.callId, STATUS_FAILED_TRANSACTION, AParcel());
        return true;
    }
    ParcelPointer request(newParcel());
    if (request == nullptr) {
        releaseHold(reserved);
        sendReply(frame.callId, STATUS_NO_MEMORY, AParcel());
        return true;
    }
    std::vector<UnreachedOwner> unreached;
    const binder_status_t copied = toParcel(frame, request.get(), &unreached);
    if (copied != STATUS_OK) {
        request.reset();
        releaseHold(reserved);
        if (copied == STATUS_BAD_VALUE) return false;
        releaseUnreached(unreached);
        sendReply(frame.callId, copied, AParcel());
        return true;
    }
    if (frame.handle == kProcessHandle || frame.code == kObjectIdTransaction) {
        // The platform's own questions about owned objects are answered here, at once: they
        // take no binder thread and hold no room in the buffer once answered.
        releaseUnreached(unreached);
        answerOwnerQuery(frame, *request);
        releaseHold(reserved);
        return true;
    }
    if (oneway) return serveOneway(frame, std::move(request), reserved, unreached);
    AIBinder* target = nullptr;
    bool here = false;
    RoleHandover handover;
    WakeEvent* chainWake = nullptr;
    {
        MutexLock lock(mMutex);
        target = exportedTarget(frame.handle);
        PendingCall* waiting = nullptr;
        if (target != nullptr && frame.chainedTo != 0 && !oneway) {
            waiting = mPending.find(frame.chainedTo);
        }
        if (waiting != nullptr) {
            // A call back from the peer's thread that serves one of our waiting calls: the
            // thread that waits runs it.
            auto* job = new (std::nothrow)
                IncomingJob(shared_from_this(), target, std::move(request), frame, reserved);
            if (job != nullptr) {
                job->reachOwnersFirst(std::move(unreached));
                // The job has them now; they come back should it not be queued.
                unreached.clear();
                try {
                    waiting->chained.push_back(job);
                    chainWake = waiting->holdsRole ? nullptr : waiting->event;
                    target = nullptr;
                } catch (const std::bad_alloc&) {
                    request = job->takeRequest();
                    unreached = job->takeUnreached();
                    job->forget();
                }
            }
            if (target == nullptr) {
                lock.unlock();
                if (chainWake != nullptr) chainWake->signal();
                return true;
            }
        }
        // One transaction at a time runs on a reader thread, and only on one of the process's
        // binder threads, which it takes meanwhile; while it runs, with more frames already
        // read, or with every binder thread busy, others go to the binder threads and the
        // reader reads on.
        // A request whose owners must be reached first is never run here: the reach waits.
        if (target != nullptr && mayRunHere && !mRead.servingInline && !mChannel.hasUnreadBytes() &&
            unreached.empty() && mProcess.claimBinderThread()) {
            here = true;
            mRead.servingInline = true;
            mServingSince.store(mProcess.serveStartTime());
            // Put down while the transaction runs: it may call back over this very
            // connection, and others may be queued behind it. A reader thread is here, so
            // none is owed.
            mRead.readerOwed = false;
            releaseRoleLocked(&handover);
        }
    }
    if (target == nullptr) {
        request.reset();
        releaseHold(reserved);
        releaseUnreached(unreached);
        sendReply(frame.callId, STATUS_DEAD_OBJECT, AParcel());
        return true;
    }
    if (!here) {
        auto* job = new (std::nothrow)
            IncomingJob(shared_from_this(), target, std::move(request), frame, reserved);
        if (job == nullptr) {
            AIBinder_decStrong(target);
            request.reset();
            releaseHold(reserved);
            releaseUnreached(unreached);
            sendReply(frame.callId, STATUS_NO_MEMORY, AParcel());
            return true;
        }
        job->reachOwnersFirst(std::move(unreached));
        job->countAsQueued();
        if (mQueuedRequestBytes.load() > kMaxQueuedRequestBytes) {
            // Requests come faster than they are served: the peer is cut off rather than
            // allowed to grow this process without bound.
            job->refuse(STATUS_DEAD_OBJECT);
            mChannel.cutOffNow();
            return false;
        }
        if (!mProcess.runOnBinderThread(job)) job->refuse(STATUS_NO_MEMORY);
        return true;
    }
    finishHandover(&handover);
    mProcess.noteServeStarted();
    // The request's bytes lay in the read buffer, which may be someone else's by now: only
    // what was copied out is used from here on.
    ParcelPointer reply(newParcel());
    binder_status_t status = STATUS_NO_MEMORY;
    if (reply != nullptr) {
        reply->data.sendsThrough(mChannel.outgoingRegions());
        ScopedCallingIdentity identity(mPeer);
        ScopedServing serving(this, frame.callId);
        status = target->deliver(frame.code, request.get(), reply.get(),
                                 frame.flags & ~kReservedBySender);
    }
    request.reset();
    AIBinder_decStrong(target);
    releaseHold(reserved);
    mProcess.releaseBinderThread();
    {
        const AParcel empty;
        sendReply(frame.callId, status, reply != nullptr ? *reply : empty);
    }
    MutexLock lock(mMutex);
    mRead.servingInline = false;
    mServingSince.store(0);
    if (mRead.role == Role::kFree) {
        takeFreeRoleLocked(Role::kThread);
    } else {
        if (mRead.role == Role::kCaller) mRead.readerOwed = true;
        *keepReading = false;
    }
    return true;
}

bool Connection::serveOneway(const FrameView& frame, ParcelPointer request,
                             const BufferHold& reserved,
                             const std::vector<UnreachedOwner>& unreached) {
    AIBinder* target = nullptr;
    {
        MutexLock lock(mMutex);
        target = exportedTarget(frame.handle);
    }
    binder_status_t status = STATUS_DEAD_OBJECT;
    if (target != nullptr) {
        // Owners are reached on the binder's queue, in the call's turn, so that oneway calls
        // still run in the order they were sent.
        std::function<binder_status_t(AParcel*)> complete;
        status = STATUS_OK;
        if (!unreached.empty()) {
            try {
                complete = [self = shared_from_this(), unreached](AParcel* parcel) {
                    return self->reachOwners(parcel, unreached);
                };
            } catch (const std::bad_alloc&) {
                status = STATUS_NO_MEMORY;
            }
        }
        std::function<void()> release;
        if (status == STATUS_OK) {
            try {
                release = [self = shared_from_this(), reserved] { self->releaseHold(reserved); };
            } catch (const std::bad_alloc&) {
                status = STATUS_NO_MEMORY;
            }
        }
        if (status == STATUS_OK) {
            status = mProcess.queueOneway(target, frame.code, frame.flags & ~kReservedBySender,
                                          std::move(request), mPeer, std::move(release),
                                          std::move(complete));
        }
        AIBinder_decStrong(target);
    }
    if (status != STATUS_OK) {
        releaseHold(reserved);
        releaseUnreached(unreached);
    }
    // The sender waits to hear whether the call was queued; it need not wait for it to run.
    sendReply(frame.callId, status, AParcel());
    return true;
}

binder_status_t Connection::findProcessObject(transaction_code_t code, const AParcel& request,
                                              AIBinder** object) {
    if (code == kAcquireObjectTransaction) {
        int64_t id = 0;
        if (AParcel_readInt64(&request, &id) != STATUS_OK) return STATUS_BAD_VALUE;
        *object = mProcess.findOwnedObject(static_cast<uint64_t>(id));
    } else if (code == kFindServiceTransaction) {
        std::string instance;
        if (AParcel_readString(&request, &instance, ndk::AParcel_stdStringAllocator) != STATUS_OK) {
            return STATUS_BAD_VALUE;
        }
        *object = mProcess.publishedService(instance);
    } else {
        return STATUS_BAD_VALUE;
    }
    return *object != nullptr ? STATUS_OK : STATUS_NAME_NOT_FOUND;
}

void Connection::answerOwnerQuery(const FrameView& frame, const AParcel& request) {
    AParcel reply;
    binder_status_t status = STATUS_OK;
    if ((frame.flags & FLAG_ONEWAY) != 0) {
        status = STATUS_INVALID_OPERATION;
    } else if (frame.handle == kProcessHandle) {
        AIBinder* object = nullptr;
        status = findProcessObject(frame.code, request, &object);
        if (status == STATUS_OK) {
            status = AParcel_writeStrongBinder(&reply, object);
            AIBinder_decStrong(object);
        }
    } else {
        AIBinder* target = nullptr;
        {
            MutexLock lock(mMutex);
            target = exportedTarget(frame.handle);
        }
        if (target == nullptr) {
            status = STATUS_DEAD_OBJECT;
        } else {
            // The peer is about to pass the binder on: whoever gets it will come here.
            status = mProcess.ensureEndpoint();
            const uint64_t id = status == STATUS_OK ? mProcess.ownedObjectId(target) : 0;
            if (status == STATUS_OK && id == 0) status = STATUS_NO_MEMORY;
            if (status == STATUS_OK) status = AParcel_writeInt64(&reply, static_cast<int64_t>(id));
            AIBinder_decStrong(target);
        }
    }
    sendReply(frame.callId, status, reply);
}

void Connection::readAsThread() {
    for (;;) {
        FrameView frame;
        if (!mChannel.next(&frame)) break;
        bool valid = true;
        switch (frame.type) {
            case FrameType::kTransaction: {
                bool keepReading = true;
                valid = serveTransaction(frame, true, &keepReading);
                if (valid && !keepReading) return;
                break;
            }
            case FrameType::kReply: {
                // On the calling side a caller reads its own replies; once this one is answered,
                // it reads the next ones itself.
                bool handedOver = false;
                valid = deliverReply(
                    frame,
                    !mKeepsReader.load(std::memory_order_relaxed) && !mChannel.hasUnreadBytes(),
                    &handedOver);
                if (valid && handedOver) return;
                break;
            }
            case FrameType::kRelease:
                valid = handleRelease(frame);
                break;
            case FrameType::kHello:
                valid = takePeerBuffer(frame);
                break;
            case FrameType::kGiveBack:  // taken in by the channel
                break;
        }
        if (!valid) break;
    }
    tearDown();
}

void Connection::forgetImport(uint32_t handle, const SocketBinder* binder) {
    uint32_t holds = 0;
    {
        MutexLock lock(mMutex);
        holds = mHandles.forgetImport(handle, binder);
        if (mRead.role == Role::kClosed) holds = 0;
    }
    if (holds > 0) sendRelease(handle, holds);
    closeIfUnused();
}

void Connection::closeIfUnused() {
    if (!mCloseWhenUnused) return;
    {
        MutexLock lock(mMutex);
        if (mRead.role == Role::kClosed || !mHandles.empty()) return;
        // The reader sees the end of the stream and tears the connection down.
        mChannel.shutdown();
        if (mRead.role != Role::kFree) return;
        // No one reads, and with nothing held through the connection no call can be waiting
        // and none can come: this thread tears it down.
        takeFreeRoleLocked(Role::kCaller);
    }
    tearDown();
}

void Connection::sendReply(uint64_t callId, binder_status_t status, const AParcel& reply) {
    Frame head;
    head.type = FrameType::kReply;
    head.callId = callId;
    head.status = status;
    std::vector<FrameObject> objects;
    std::vector<int> descriptors;
    const ParcelData* data = nullptr;
    RoleHandover owedReader;
    if (status == STATUS_OK) {
        binder_status_t framed = STATUS_OK;
        if (!fitsOneFrame(reply)) {
            framed = STATUS_FAILED_TRANSACTION;
        } else if (!reply.objects.empty() || !reply.descriptors.empty()) {
            framed = frameObjects(reply, &objects, &descriptors);
            MutexLock lock(mMutex);
            startOwedReaderLocked(&owedReader);
        }
        if (framed == STATUS_OK) {
            data = &reply.data;
        } else {
            head.status = framed;
            objects.clear();
            descriptors.clear();
        }
    }
    finishHandover(&owedReader);
    if (sendFrame(head, data, objects, descriptors) == STATUS_FAILED_TRANSACTION) {
        // The socket would not take the reply's descriptors: the caller is told so instead.
        head.status = STATUS_FAILED_TRANSACTION;
        sendFrame(head, nullptr, {}, {});
    }
}

bool Connection::handleRelease(const FrameView& frame) {
    AIBinder* released = nullptr;
    {
        MutexLock lock(mMutex);
        const HandleTable::Release result =
            mHandles.release(frame.handle, frame.releaseCount, &released);
        if (result == HandleTable::Release::kRefused) return false;
    }
    AIBinder_decStrong(released);
    closeIfUnused();
    return true;
}

void Connection::releaseExports(const std::vector<AIBinder*>& exported) {
    // A binder the peer may have handed on is still wanted by whoever it went to.
    std::vector<AIBinder*> handedOn;
    for (AIBinder* binder : exported) {
        bool later = false;
        if (binder->ownedId.load(std::memory_order_relaxed) != 0) {
            try {
                handedOn.push_back(binder);
                later = true;
            } catch (const std::bad_alloc&) {
            }
        }
        if (!later) AIBinder_decStrong(binder);
    }
    mProcess.releaseAfterHandOffGrace(std::move(handedOn));
}

void Connection::tearDown() {
    std::vector<PendingCall*> pending;
    std::vector<AIBinder*> exported;
    std::vector<AIBinder*> imports;
    std::vector<SocketBinder*> imported;
    {
        MutexLock lock(mMutex);
        // Only the reader tears down; a reader started after that finds nothing left to do.
        if (mRead.role == Role::kClosed) return;
        mRead.role = Role::kClosed;
        // What the peer reserved for requests that never came is free again; those that came
        // give theirs back as they are answered.
        mProcess.closeBufferSlot(mSlot, mHeldTotal, mHeldOneway);
        if (mRead.watched) mProcess.unwatchSocket(mChannel.fd());
        mRead.watched = false;
        pending = mPending.takeAll();
        mHandles.takeAll(&exported, &imports);
        for (AIBinder* each : imports) {
            auto* binder = static_cast<SocketBinder*>(each);
            if (binder->tryIncStrong()) imported.push_back(binder);
        }
    }
    mChannel.shutdown();
    // Death recipients have run by the time a waiting call learns of the death, so that a
    // caller who sees STATUS_DEAD_OBJECT also sees the binder reported dead.
    for (SocketBinder* binder : imported) binder->died();
    for (PendingCall* call : pending) {
        WakeEvent* wake = nullptr;
        {
            MutexLock lock(mMutex);
            call->status = STATUS_DEAD_OBJECT;
            call->finished = true;
            wake = call->event;
        }
        wake->signal();
    }
    releaseExports(exported);
    for (AIBinder* binder : imported) AIBinder_decStrong(binder);
    if (mOpenCount != nullptr) mOpenCount->fetch_sub(1);
    mProcess.connectionClosed(mId);
}

}  // namespace binder_host

BINDER_API void AHost_setThreadStartFailures(int32_t count) {
    binder_host::threadStartFailures.store(count > 0 ? count : 0);
}
