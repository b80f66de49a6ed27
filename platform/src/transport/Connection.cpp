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
#include <utility>

#include <android/binder_parcel_utils.h>

#include "binder/Binder.h"
#include "binder/SystemTransactions.h"
#include "support/SymbolAttributes.h"
#include "support/ThreadStart.h"
#include "transport/DeathNotice.h"
#include "transport/PeerBuffer.h"
#include "transport/SocketBinder.h"

namespace binder_host {
namespace {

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

// An incoming transaction, run by the binder thread that read it, a binder thread it was queued
// for, or the thread of the call it is chained to.
class Connection::IncomingJob final : public IncomingWork {
public:
    // The job's place in the transaction buffer is given back once it is answered.
    IncomingJob(std::shared_ptr<Connection> connection, AIBinder* target, ParcelPointer request,
                CountedDescriptors descriptors, const FrameView& frame, const BufferHold& hold)
        : mConnection(std::move(connection)),
          mTarget(target),
          mRequest(std::move(request)),
          mDescriptors(std::move(descriptors)),
          mCallId(frame.callId),
          mCode(frame.code),
          mFlags(frame.flags & ~kReservedBySender),
          mHold(hold) {}

    // Counted against the connection's bound while it waits for a thread; false when that
    // passes the bound. A descriptor counts as kQueuedDescriptorCost bytes, so that waiting
    // requests hold few of the process's.
    bool countAsQueued() {
        mQueuedBytes = mRequest->data.size() + sizeof(*this) +
                       kQueuedDescriptorCost * mRequest->descriptors.size();
        return mConnection->mQueuedRequestBytes.fetch_add(mQueuedBytes) + mQueuedBytes <=
               kMaxQueuedRequestBytes;
    }

    // The owners of binders in the request are reached before it runs.
    void reachOwnersFirst(std::vector<UnreachedOwner> unreached) {
        mUnreached = std::move(unreached);
    }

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
        mDescriptors.giveBack();
        AIBinder_decStrong(mTarget);
        mConnection->releaseHold(mHold);
        if ((mFlags & FLAG_ONEWAY) == 0) {
            const AParcel empty;
            mConnection->sendReply(mCallId, status, reply != nullptr ? *reply : empty);
        }
        delete this;
    }

    // Answers with `status` instead of running.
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
    CountedDescriptors mDescriptors;
    std::vector<UnreachedOwner> mUnreached;
    const uint64_t mCallId;
    const transaction_code_t mCode;
    const binder_flags_t mFlags;
    const BufferHold mHold;
    size_t mQueuedBytes = 0;
};

// The read owed to bytes read already that nobody reads: run by a binder thread once one is free,
// unless a call reads them first.
class Connection::ReadOwed final : public BinderJob {
public:
    // Keeps the connection alive until it has run.
    void queue(std::shared_ptr<Connection> connection) {
        mConnection = std::move(connection);
        Connection& queued = *mConnection;
        queued.mProcess.queueWork(this);
    }

    void run() override {
        std::shared_ptr<Connection> connection = std::move(mConnection);
        {
            MutexLock lock(connection->mMutex);
            connection->mRead.readOwedRuns();
        }
        connection->pollReady();
    }

private:
    std::shared_ptr<Connection> mConnection;
};

Connection::Connection(LocalProcess& process, int fd, bool served, bool closeWhenUnused)
    : mProcess(process),
      mChannel(fd),
      mServed(served),
      mCloseWhenUnused(closeWhenUnused),
      mReadOwedJob(new ReadOwed()) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        mPeer = CallingIdentity{credentials.uid, credentials.pid};
    }
}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::start(LocalProcess& process, int fd, Options options) {
    AIBinder* const root = options.root;
    const bool served = options.serves || root != nullptr;
    std::shared_ptr<Connection> connection(
        new (std::nothrow) Connection(process, fd, served, options.closeWhenUnused));
    if (connection == nullptr) {
        close(fd);
        return nullptr;
    }
    if (options.openCount != nullptr) {
        options.openCount->fetch_add(1);
        connection->mOpenCount = std::move(options.openCount);
    }
    // The first frame, before anyone can call over the connection.
    connection->sendHello();
    if (root != nullptr) {
        MutexLock lock(connection->mMutex);
        // The peer holds handle 0 once from the start: its peerRoot() accounts for it.
        holdForPeer(root);
        connection->mHandles.exportRoot(root);
    }
    // A binder thread that stays on it waits this long for its next frame.
    if (served) connection->mChannel.setWaitLimit(kStay);
    // In the poll until it ends, which keeps it alive meanwhile. A peer that hung up already
    // is told to a binder thread at once, which may end the connection before the id is known
    // here: then it is taken out of the poll here.
    const uint64_t pollId = process.pollAdd(fd, connection);
    bool endedMeanwhile = false;
    {
        MutexLock lock(connection->mMutex);
        connection->mPollId = pollId;
        endedMeanwhile = connection->mRead.closed();
    }
    if (endedMeanwhile && pollId != 0) process.pollRemove(fd, pollId);
    if (connection->mPollId == 0 && served) {
        // Nothing would read the peer's calls: it is told now.
        connection->tearDown();
        return nullptr;
    }
    // The side that connects knows the peer's buffer before its first request.
    if (!served) connection->awaitPeerHello();
    process.connectionOpened(connection->mPeer.pid, connection);
    connection->watchIfFree();
    return connection;
}

AIBinder* Connection::peerRoot() { return importHandle(0); }

bool Connection::isDead() const {
    MutexLock lock(mMutex);
    return mRead.closed();
}

bool Connection::peerHungUp() const {
    pollfd socket{mChannel.fd(), POLLRDHUP, 0};
    return poll(&socket, 1, 0) != 0 || isDead();
}

bool Connection::wantsWatch() const {
    // A side that only calls hears nothing between its calls but the peer's end, which matters
    // only to death recipients: the next call finds it anyway. Unless the process has an
    // endpoint: then a peer may ask it for an object at any time.
    return mServed.load(std::memory_order_relaxed) ||
           mWatchesDeath.load(std::memory_order_relaxed) || mProcess.endpointListening();
}

void Connection::watchIfFree() {
    if (mPollId == 0 || !wantsWatch()) return;
    {
        MutexLock lock(mMutex);
        if (!mRead.watchNow()) return;
    }
    if (mProcess.pollArm(mChannel.fd(), mPollId)) return;
    MutexLock lock(mMutex);
    mRead.armFailed();
}

void Connection::watchForDeath() {
    if (mWatchesDeath.load(std::memory_order_relaxed)) return;
    mWatchesDeath.store(true, std::memory_order_relaxed);
    watchIfFree();
}

void Connection::startWatching() { watchIfFree(); }

void Connection::releaseRoleLocked(RoleHandover* handover) {
    if (mRead.closed()) return;
    PendingCall* next = mPending.firstWaiting();
    if (next != nullptr) {
        // A waiting call reads its own reply, and whatever else comes meanwhile.
        next->holdsRole = true;
        mRead.handToCaller();
        handover->wake = next->event;
    } else if (mChannel.hasUnreadBytes()) {
        // Bytes already read belong to whoever reads next: a binder thread, for the socket will
        // not show them again.
        handover->queueRead = mRead.oweRead();
    } else {
        handover->arm = mRead.putDown(wantsWatch()) && mPollId != 0;
    }
}

bool Connection::takeRoleForCallerLocked(PendingCall* call, RoleHandover* handover) {
    const ReadRole::Take take = mRead.takeForCaller();
    if (take == ReadRole::Take::kHeld) return false;
    call->holdsRole = true;
    handover->disarm = take == ReadRole::Take::kTakenDisarm;
    return true;
}

void Connection::finishHandover(const RoleHandover& handover) {
    if (handover.disarm) mProcess.pollDisarm(mChannel.fd(), mPollId);
    if (handover.wake != nullptr) handover.wake->signal();
    if (handover.queueRead) mReadOwedJob->queue(shared_from_this());
    if (handover.arm && !mProcess.pollArm(mChannel.fd(), mPollId)) {
        MutexLock lock(mMutex);
        mRead.armFailed();
    }
}

void Connection::runChained(PendingCall* call, IncomingWork* job) {
    job->run();
    MutexLock lock(mMutex);
    call->servingChain = false;
}

binder_status_t Connection::sendFrame(const Frame& head, const ParcelData* data,
                                      const std::vector<FrameObject>& objects,
                                      const std::vector<int>& descriptors) {
    bool flusherOwed = false;
    const binder_status_t status = mChannel.send(
        head, data != nullptr ? data->data() : nullptr, data != nullptr ? data->size() : 0,
        objects.data(), objects.size(), &flusherOwed, descriptors.data(), descriptors.size(),
        data != nullptr ? data->regionIn(mChannel.outgoingRegions().get()) : -1);
    if (flusherOwed &&
        !startDetachedThread([self = shared_from_this()] { self->flushAsThread(); })) {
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
    bool startWatch = false;
    {
        MutexLock lock(mMutex);
        if (mRead.closed()) return STATUS_DEAD_OBJECT;
        // A reply may carry one too: it stays here, before anything is exported.
        if (carriesProcessLocalBinder(parcel)) return STATUS_BAD_TYPE;
        bool exportedNew = false;
        try {
            FrameObjects::exportBinders(parcel, owners, &mHandles, objects, &exportedNew);
        } catch (const std::bad_alloc&) {
            return STATUS_NO_MEMORY;
        }
        if (exportedNew && !mServed.load(std::memory_order_relaxed)) {
            // The peer may call our binders whenever it likes: the socket is watched from now.
            mServed.store(true, std::memory_order_relaxed);
            mChannel.setWaitLimit(kStay);
            startWatch = mRead.watchNow();
        }
    }
    if (startWatch && !mProcess.pollArm(mChannel.fd(), mPollId)) {
        MutexLock lock(mMutex);
        mRead.armFailed();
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
    Frame hello;
    hello.type = FrameType::kHello;
    hello.bufferSlot = kNoBufferSlot;
    std::vector<int> buffer;
    if (mProcess.openBufferSlot(&mSlot)) {
        hello.bufferSlot = mSlot.index;
        hello.bufferGeneration = mSlot.generation;
        buffer.push_back(mProcess.transactionBufferFd());
    }
    // Should it not go, the socket is broken and the first read ends the connection.
    sendFrame(hello, nullptr, {}, buffer);
}

void Connection::awaitPeerHello() {
    {
        MutexLock lock(mMutex);
        if (mRead.takeForCaller() != ReadRole::Take::kTaken) return;
    }
    // A peer that does not answer in a while (stopped, say) is not waited for: its HELLO is
    // read when it comes, and until then our requests take their place as they arrive.
    pollfd socket{mChannel.fd(), POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = poll(&socket, 1, static_cast<int>(kHelloWait.count()));
    } while (ready < 0 && errno == EINTR);
    bool open = true;
    if (ready > 0) {
        FrameView frame;
        // The first frame of a peer of ours is its HELLO.
        open = mChannel.next(&frame) && frame.type == FrameType::kHello && takePeerBuffer(frame);
    }
    if (!open) {
        tearDown();
        return;
    }
    RoleHandover handover;
    {
        MutexLock lock(mMutex);
        releaseRoleLocked(&handover);
    }
    finishHandover(handover);
}

bool Connection::takePeerBuffer(const FrameView& frame) {
    // The peer says it once. A buffer that is something else than a page it may not shrink is
    // not one of ours, and could make our reserving fault.
    const BufferSlot slot{frame.bufferSlot, frame.bufferGeneration, true};
    {
        MutexLock lock(mMutex);
        if (mPeerHelloSeen) return false;
        mPeerHelloSeen = true;
    }
    // A peer that offers none, or a process out of descriptors that lost it on the way in: our
    // requests then take their place as they arrive there.
    if (frame.bufferSlot == kNoBufferSlot || frame.descriptorsLost) return true;
    std::unique_ptr<PeerBuffer> buffer = PeerBuffer::map(frame.descriptors[0], slot);
    if (buffer == nullptr) return false;
    MutexLock lock(mMutex);
    mPeerBufferOwner = std::move(buffer);
    mPeerBuffer.store(mPeerBufferOwner.get(), std::memory_order_release);
    return true;
}

Connection::Arrival Connection::holdArrival(const FrameView& frame, BufferHold* hold) {
    hold->oneway = (frame.flags & FLAG_ONEWAY) != 0;
    hold->bytes = mProcess.transactionCost(frame.dataSize, frame.objectCount, hold->oneway);
    // Only a peer that was given a slot can have reserved through it.
    hold->bySender = (frame.flags & kReservedBySender) != 0 && mSlot.open;
    if (!hold->bySender) {
        return mProcess.reserveTransactionBuffer(hold->bytes, hold->oneway) ? Arrival::kHeld
                                                                            : Arrival::kNoRoom;
    }
    MutexLock lock(mMutex);
    // A peer's reservations fit the buffer, or it only says it made them: such a peer would
    // have this process hold its requests without bound.
    if (mHeldTotal + hold->bytes > mProcess.largestTransactionBuffer()) return Arrival::kRefused;
    mHeldTotal += hold->bytes;
    if (hold->oneway) mHeldOneway += hold->bytes;
    return Arrival::kHeld;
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
    // Its place in the peer's buffer is taken before it goes, so that one that does not fit
    // fails here at once, whatever the peer is doing.
    PeerBuffer* const peerBuffer = mPeerBuffer.load(std::memory_order_acquire);
    const size_t cost = mProcess.transactionCost(request.data.size(), objects.size(), oneway);
    if (peerBuffer != nullptr) {
        const binder_status_t reserved = peerBuffer->reserve(cost, oneway);
        if (reserved != STATUS_OK) return reserved;
        head.flags |= kReservedBySender;
    }
    if (oneway && peerBuffer != nullptr) {
        // In the peer's buffer, it is as good as queued there, as on a device: the call is done
        // once it is sent, whatever the peer is doing. It is call 0, which is never answered.
        {
            MutexLock lock(mMutex);
            if (mRead.closed()) {
                peerBuffer->cancel(cost, oneway);
                return STATUS_DEAD_OBJECT;
            }
        }
        const binder_status_t sent = sendFrame(head, &request.data, objects, descriptors);
        if (sent != STATUS_OK) peerBuffer->cancel(cost, oneway);
        return sent;
    }
    // A oneway call to a peer whose buffer is not known waits until the peer has queued it:
    // a full queue fails it here, as a device fails it when the receiver's buffer is full.
    // Taken here, the role is this call's alone: no other thread changes call.holdsRole.
    RoleHandover taken;
    {
        MutexLock lock(mMutex);
        if (mRead.closed() || !mPending.add(&call)) {
            if (peerBuffer != nullptr) peerBuffer->cancel(cost, oneway);
            return mRead.closed() ? STATUS_DEAD_OBJECT : STATUS_NO_MEMORY;
        }
        head.callId = mPending.newId();
        call.id = head.callId;
        takeRoleForCallerLocked(&call, &taken);
    }
    finishHandover(taken);
    const binder_status_t sent = sendFrame(head, &request.data, objects, descriptors);
    if (sent != STATUS_OK) {
        if (peerBuffer != nullptr) peerBuffer->cancel(cost, oneway);
        // The call cannot be answered. Should it hold the role on a broken socket, it reads on
        // to the end, so that the other calls learn of it; else the role is passed on.
        RoleHandover handover;
        bool readToEnd = false;
        {
            MutexLock lock(mMutex);
            const bool listed = !call.finished && mPending.remove(&call);
            if (call.holdsRole && !mRead.closed()) {
                if (sent == STATUS_DEAD_OBJECT) {
                    readToEnd = true;
                } else {
                    call.holdsRole = false;
                    releaseRoleLocked(&handover);
                }
            }
            // Out of the list but unanswered, the call is being finished by the thread that
            // took it out (one tearing the connection down): it must not go first.
            while (!listed && !call.finished) {
                call.event->reset();
                lock.unlock();
                call.event->wait();
                lock.lock();
            }
        }
        finishHandover(handover);
        if (readToEnd) readAsCaller(&call);
        return sent;
    }
    for (;;) {
        IncomingWork* job = nullptr;
        RoleHandover handover;
        {
            MutexLock lock(mMutex);
            while (!call.finished && !call.holdsRole && call.chained.empty()) {
                // Nobody reads: this call does, for its own reply.
                if (takeRoleForCallerLocked(&call, &handover)) break;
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
        finishHandover(handover);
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
            closed = mRead.closed();
            call.servingChain = !closed;
        }
        if (closed) {
            job->refuse(STATUS_DEAD_OBJECT);
        } else {
            runChained(&call, job);
        }
    }
    binder_status_t status = STATUS_OK;
    std::shared_ptr<DeathNotice> death;
    {
        MutexLock lock(mMutex);
        status = call.status;
        death = std::move(call.death);
    }
    // The peer died: its recipients are told first, by this thread when it is a binder thread
    // (the others may all be waiting on the same peer), else by one of them.
    if (death != nullptr && mProcess.onBinderThread()) {
        death->tell();
    } else if (death != nullptr) {
        death->waitUntilTold(DeathNotice::kWaitBound);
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
        if (!dispatch(frame, call, nullptr)) {
            open = false;
            break;
        }
        if (frame.type == FrameType::kTransaction) {
            MutexLock lock(mMutex);
            if (!call->chained.empty()) chainCame = true;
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
    finishHandover(handover);
}

void Connection::pollReady() {
    {
        MutexLock lock(mMutex);
        if (!mRead.takeForPoll()) return;
    }
    // The thread serves the first transaction it reads, and may then stay for the next.
    for (;;) {
        IncomingWork* mine = nullptr;
        // What the socket had; any transaction after the first goes to the other binder
        // threads.
        bool open = true;
        for (;;) {
            FrameView frame;
            const FrameChannel::Read read = mChannel.nextIfReady(&frame);
            if (read == FrameChannel::Read::kNotYet) break;
            if (read == FrameChannel::Read::kEnd || !dispatch(frame, nullptr, &mine)) {
                open = false;
                break;
            }
            if (mine != nullptr && !mChannel.hasUnreadBytes()) break;
        }
        if (!open) {
            tearDown();
            if (mine != nullptr) mine->refuse(STATUS_DEAD_OBJECT);
            return;
        }
        RoleHandover handover;
        bool unwatched = false;
        {
            MutexLock lock(mMutex);
            if (mine != nullptr && mPending.firstWaiting() == nullptr &&
                !mChannel.hasUnreadBytes() && mPollId != 0) {
                // Served with the socket unwatched, for the next call most often comes once
                // this one is answered; should it run long, the socket is watched then.
                mRead.putDown(false);
                unwatched = true;
            } else {
                releaseRoleLocked(&handover);
            }
        }
        finishHandover(handover);
        if (mine == nullptr) return;
        mProcess.beforeServing();
        if (unwatched) mProcess.serveBegins(weak_from_this());
        mine->run();
        if (!unwatched) return;
        mProcess.serveEnds();
        {
            MutexLock lock(mMutex);
            if (!mRead.takeToStay()) return;
        }
        // The next frame is read by this thread, unless none comes for a while or the process
        // needs the thread elsewhere.
        if (mProcess.mayStay() && mChannel.waitForBytes() != FrameChannel::Read::kNotYet) {
            continue;
        }
        // Quiet for a while: the connection keeps no read buffer while it calls no more.
        mChannel.dropIdleBuffer();
        RoleHandover leaving;
        {
            MutexLock lock(mMutex);
            releaseRoleLocked(&leaving);
        }
        finishHandover(leaving);
        return;
    }
}

bool Connection::dispatch(const FrameView& frame, PendingCall* caller, IncomingWork** mine) {
    switch (frame.type) {
        case FrameType::kReply:
            if (caller != nullptr && frame.callId == caller->id && !caller->finished) {
                const binder_status_t copied = toParcel(frame, caller->reply, &caller->unreached);
                MutexLock lock(mMutex);
                caller->status = copied == STATUS_OK ? frame.status : copied;
                caller->finished = true;
                return copied != STATUS_BAD_VALUE;
            }
            return deliverReply(frame);
        case FrameType::kTransaction:
            return serveTransaction(frame, mine);
        case FrameType::kRelease:
            return handleRelease(frame);
        case FrameType::kHello:
            return takePeerBuffer(frame);
        case FrameType::kGiveBack:  // taken in by the channel
            return true;
    }
    return false;
}

bool Connection::deliverReply(const FrameView& frame) {
    PendingCall* call = nullptr;
    {
        MutexLock lock(mMutex);
        call = mPending.take(frame.callId);
        // A reply to no call of ours means the peer is broken.
        if (call == nullptr) return false;
    }
    // Out of the list, the call is this thread's to finish: its caller only waits.
    const binder_status_t copied = toParcel(frame, call->reply, &call->unreached);
    WakeEvent* wake = nullptr;
    {
        MutexLock lock(mMutex);
        call->status = copied == STATUS_OK ? frame.status : copied;
        call->finished = true;
        if (!call->holdsRole) wake = call->event;
    }
    if (wake != nullptr) wake->signal();
    return copied != STATUS_BAD_VALUE;
}

bool Connection::serveTransaction(const FrameView& frame, IncomingWork** mine) {
    const bool oneway = (frame.flags & FLAG_ONEWAY) != 0;
    // The request holds its place in the process's buffer until it is answered; one that finds
    // no room fails in its sender, and the connection goes on.
    BufferHold reserved;
    const Arrival arrival = holdArrival(frame, &reserved);
    if (arrival == Arrival::kRefused) return false;
    if (arrival == Arrival::kNoRoom) {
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
    // The peer's descriptors in the request count against the process's budget for as long as
    // the request lives, however long it waits: a connection whose batch would pass the budget
    // then is cut off, while the process keeps its descriptors for its own work.
    CountedDescriptors descriptors = mChannel.keepFrameDescriptors();
    if (oneway) {
        return serveOneway(frame, std::move(request), std::move(descriptors), reserved, unreached);
    }
    AIBinder* target = nullptr;
    {
        MutexLock lock(mMutex);
        target = exportedTarget(frame.handle);
    }
    if (target == nullptr) {
        request.reset();
        releaseHold(reserved);
        releaseUnreached(unreached);
        sendReply(frame.callId, STATUS_DEAD_OBJECT, AParcel());
        return true;
    }
    auto* job = new (std::nothrow) IncomingJob(shared_from_this(), target, std::move(request),
                                               std::move(descriptors), frame, reserved);
    if (job == nullptr) {
        AIBinder_decStrong(target);
        releaseHold(reserved);
        releaseUnreached(unreached);
        sendReply(frame.callId, STATUS_NO_MEMORY, AParcel());
        return true;
    }
    // The owners of binders in the request are reached before it runs, by the thread that runs
    // it once it reads no more.
    job->reachOwnersFirst(std::move(unreached));
    if (frame.chainedTo == 0 && mine != nullptr && *mine == nullptr) {
        *mine = job;
        return true;
    }
    // It waits for a thread: chained or not, the peer may make this process hold only so much.
    if (!job->countAsQueued()) {
        job->refuse(STATUS_DEAD_OBJECT);
        mChannel.cutOffNow();
        return false;
    }
    WakeEvent* chainWake = nullptr;
    bool chained = false;
    if (frame.chainedTo != 0) {
        MutexLock lock(mMutex);
        // A call back from the peer's thread that serves one of our waiting calls: the thread
        // that waits runs it.
        if (PendingCall* waiting = mPending.find(frame.chainedTo)) {
            try {
                waiting->chained.push_back(job);
                chained = true;
                chainWake = waiting->holdsRole ? nullptr : waiting->event;
            } catch (const std::bad_alloc&) {
                // Served by a binder thread instead.
            }
        }
    }
    if (chained) {
        if (chainWake != nullptr) chainWake->signal();
        return true;
    }
    mProcess.queueWork(job);
    return true;
}

bool Connection::serveOneway(const FrameView& frame, ParcelPointer request,
                             CountedDescriptors descriptors, const BufferHold& reserved,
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
                // The queue runs it once the request is gone, its descriptors closed.
                release = [self = shared_from_this(), reserved, budget = descriptors.budget(),
                           count = descriptors.count()] {
                    if (budget != nullptr && count != 0) budget->giveBack(count);
                    self->releaseHold(reserved);
                };
            } catch (const std::bad_alloc&) {
                status = STATUS_NO_MEMORY;
            }
        }
        if (status == STATUS_OK) {
            status = mProcess.queueOneway(target, frame.code, frame.flags & ~kReservedBySender,
                                          std::move(request), mPeer, std::move(release),
                                          std::move(complete));
            // Queued: the count is the queue's to give back.
            if (status == STATUS_OK) descriptors.release();
        }
        AIBinder_decStrong(target);
    }
    if (status != STATUS_OK) {
        releaseHold(reserved);
        releaseUnreached(unreached);
    }
    // A sender that could not reserve its place waits to hear whether the call was queued; it
    // need not wait for it to run. One that could waits for nothing.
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

void Connection::forgetImport(uint32_t handle, const SocketBinder* binder) {
    uint32_t holds = 0;
    {
        MutexLock lock(mMutex);
        holds = mHandles.forgetImport(handle, binder);
        if (mRead.closed()) holds = 0;
    }
    if (holds > 0) sendRelease(handle, holds);
    closeIfUnused();
}

void Connection::sendReply(uint64_t callId, binder_status_t status, const AParcel& reply) {
    // A transaction of call 0 waits for no answer: a oneway one its sender reserved for.
    if (callId == 0) return;
    Frame head;
    head.type = FrameType::kReply;
    head.callId = callId;
    head.status = status;
    std::vector<FrameObject> objects;
    std::vector<int> descriptors;
    const ParcelData* data = nullptr;
    if (status == STATUS_OK) {
        binder_status_t framed = STATUS_OK;
        if (!fitsOneFrame(reply)) {
            framed = STATUS_FAILED_TRANSACTION;
        } else if (!reply.objects.empty() || !reply.descriptors.empty()) {
            framed = frameObjects(reply, &objects, &descriptors);
        }
        if (framed == STATUS_OK) {
            data = &reply.data;
        } else {
            head.status = framed;
            objects.clear();
            descriptors.clear();
        }
    }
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
    releaseForPeer(released);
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
        if (!later) releaseForPeer(binder);
    }
    mProcess.releaseAfterHandOffGrace(std::move(handedOn));
}

void Connection::closeIfUnused() {
    if (!mCloseWhenUnused) return;
    {
        MutexLock lock(mMutex);
        if (mRead.closed() || !mHandles.empty()) return;
        // Whoever reads sees the end of the stream and tears the connection down.
        mChannel.shutdown();
        // With nothing held through the connection no call can be waiting and none can come:
        // should nobody read, this thread tears it down.
        if (mRead.takeForCaller() == ReadRole::Take::kHeld) return;
    }
    tearDown();
}

void Connection::tearDown() {
    std::vector<PendingCall*> pending;
    std::vector<AIBinder*> exported;
    std::vector<AIBinder*> imports;
    std::vector<SocketBinder*> imported;
    uint64_t pollId = 0;
    {
        MutexLock lock(mMutex);
        // Only the reader tears down; a read started after that finds nothing left to do.
        if (mRead.closed()) return;
        mRead.close();
        // Still 0 while the connection is being added to the poll: its start takes it out.
        pollId = mPollId;
        // What the peer reserved for requests that never came is free again; those that came
        // give theirs back as they are answered.
        mProcess.closeBufferSlot(mSlot, mHeldTotal, mHeldOneway);
        pending = mPending.takeAll();
        mHandles.takeAll(&exported, &imports);
        for (AIBinder* each : imports) {
            auto* binder = static_cast<SocketBinder*>(each);
            if (binder->tryIncStrong()) imported.push_back(binder);
        }
    }
    mChannel.shutdown();
    // The recipients are told on a binder thread: this one, when it is one; else one of the
    // process's once one is free, and the waiting calls give it a moment first.
    std::shared_ptr<DeathNotice> death;
    if (!imported.empty()) {
        try {
            death = std::make_shared<DeathNotice>(std::move(imported));
        } catch (const std::bad_alloc&) {
            for (SocketBinder* binder : imported) AIBinder_decStrong(binder);
        }
    }
    if (death != nullptr && mProcess.onBinderThread()) {
        death->tell();
    } else if (death != nullptr) {
        BinderJob* job = DeathNotice::job(death);
        if (job != nullptr) {
            mProcess.queueWork(job);
        } else {
            // Out of memory: told here rather than never.
            death->tell();
        }
        if (!mProcess.hasBinderThreads()) death = nullptr;
    }
    for (PendingCall* call : pending) {
        WakeEvent* wake = nullptr;
        {
            MutexLock lock(mMutex);
            call->status = STATUS_DEAD_OBJECT;
            call->finished = true;
            call->death = death;
            wake = call->event;
        }
        wake->signal();
    }
    releaseExports(exported);
    if (mOpenCount != nullptr) mOpenCount->fetch_sub(1);
    // Last: the poll may hold the last reference.
    if (pollId != 0) mProcess.pollRemove(mChannel.fd(), pollId);
}

}  // namespace binder_host
