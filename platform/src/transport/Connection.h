// One socket between two processes. Either side may call binders the other side has handed it;
// binders inside parcels cross as handles, counted so that an object lives while the peer
// holds it. A binder of a third process crosses as its owner's: the peer reaches it there. When
// the socket closes (the peer died or let go), every waiting call fails with STATUS_DEAD_OBJECT,
// the peer's holds are dropped and death recipients run.
//
// Its parts: a FrameChannel moves whole frames over the socket, a HandleTable keeps the handles,
// PendingCalls lists the calls waiting for replies, FrameObjects turns binders and descriptors
// into frame objects and back; this class decides who reads the socket and serves incoming
// transactions. What it needs of its process comes through the LocalProcess it is given.
//
// One thread at a time reads the socket: it holds the connection's read role. A thread waiting
// for a reply takes the role when it is free and reads its own reply, so a call costs no hand-
// over between threads; a reply it finds for another waiting call is handed to that call. A
// reader thread serves the side that publishes a service, or that has handed the peer a binder
// the peer may call at any time: it runs an incoming transaction itself when one of the
// process's binder threads is free, taking it and putting the role down meanwhile, and picks
// the role up again afterwards; else it queues the transaction for the binder threads. Should
// the role lie free for a while (a long transaction, or no call of ours under way), the
// process's idle watcher waits for the socket and hands the role to a reader thread the moment
// something comes, so that queued transactions, releases and the peer's death are still seen.
// A side that only calls, and has no death recipient linked, is not watched: nothing can come
// for it but replies and the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <android/binder_ibinder.h>

#include "parcel/Parcel.h"
#include "process/CallingIdentity.h"
#include "support/LiveCounts.h"
#include "support/Mutex.h"
#include "support/WakeEvent.h"
#include "transport/FrameChannel.h"
#include "transport/FrameObjects.h"
#include "transport/HandleTable.h"
#include "transport/LocalProcess.h"
#include "transport/PeerLink.h"
#include "transport/PendingCalls.h"
#include "transport/TransportFrame.h"

namespace binder_host {

class PeerBuffer;
class SocketBinder;

// Counted until wholly destroyed, so that a check for leaks can wait for a closed one to go.
class Connection final : public std::enable_shared_from_this<Connection>,
                         public PeerLink,
                         private IncomingObjectSource,
                         private LiveCounted<LiveKind::kConnections> {
public:
    // How a connection starts, set by name.
    struct Options {
        // What the peer reaches as handle 0, when not null. A connection with a root is served:
        // a reader thread starts serving it at once.
        AIBinder* root = nullptr;
        // Read from the start although it has no root: the peer came to our endpoint.
        bool serves = false;
        // Closes once neither side holds anything through it.
        bool closeWhenUnused = false;
        // Counts the connection while it is open, when given.
        std::shared_ptr<std::atomic<uint32_t>> openCount;
        // No reader thread is started: the read role is kept for the calling thread, which must
        // call readAsThread() next.
        bool readHere = false;

        // A connection we opened to reach the peer's root; it closes once unused.
        static Options reachingPeer() {
            Options options;
            options.closeWhenUnused = true;
            return options;
        }
        // A connection on which the peer reaches our `root`.
        static Options serving(AIBinder* root) {
            Options options;
            options.root = root;
            return options;
        }
        // A connection a peer opened to our endpoint: served, with no root.
        static Options fromEndpoint() {
            Options options;
            options.serves = true;
            return options;
        }
    };

    // Takes over `fd`, a connection of `process`. A served connection for which no reader
    // thread can be had closes at once, so that the peer's calls fail rather than wait, and null
    // is returned.
    static std::shared_ptr<Connection> start(LocalProcess& process, int fd, Options options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One strong reference to the peer's handle 0.
    AIBinder* peerRoot() EXCLUDES(mMutex);

    binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags) override EXCLUDES(mMutex);
    bool isDead() const EXCLUDES(mMutex);
    // What a parcel to be sent over this connection writes large data into.
    const std::shared_ptr<OutgoingRegions>& outgoingRegions() const override {
        return mChannel.outgoingRegions();
    }
    pid_t peerPid() const override { return mPeer.pid; }
    // Whether this process made the connection: the peer accepted it, and so reads it with a
    // thread of its own. (Only such connections close once nothing is held through them.)
    bool madeHere() const { return mCloseWhenUnused; }
    bool peerHungUp() const override;
    void forgetImport(uint32_t handle, const SocketBinder* binder) override EXCLUDES(mMutex);
    void watchForDeath() override EXCLUDES(mMutex);
    // Watches the socket while nobody reads it, as endpointListening asks.
    void watchIdleSocket() EXCLUDES(mMutex);
    // Run by the idle watcher when the socket, watched while its role lay free, became readable
    // or hung up: a reader thread takes the role, unless a call took it meanwhile.
    void idleSocketReady() EXCLUDES(mMutex);
    // Run by the idle watcher a while after no reader thread could be had.
    void watchIdleSocketAgain() EXCLUDES(mMutex);
    // When the transaction a reader thread runs itself started (IdleWatcher's serveStartTime),
    // or 0.
    int64_t servingSince() const { return mServingSince.load(); }
    // Run by the idle watcher once that transaction has run a while: the socket is watched
    // from now until it ends, should the role still lie free.
    void watchDuringLongServe() EXCLUDES(mMutex);
    // Run by a reader thread that was given the read role; returns when it gives the role up.
    void readAsThread() EXCLUDES(mMutex);
    // Run by a thread started when a send left bytes for a peer that reads slowly.
    void flushAsThread();

private:
    class IncomingJob;

    // A request's place in the transaction buffer: taken by its sender, or on its arrival.
    struct BufferHold {
        size_t bytes = 0;
        bool oneway = false;
        bool bySender = false;
    };

    // Who reads the socket, and what is owed. One value of this type, under the lock, says
    // all there is to know about the read role.
    struct ReadState {
        enum class Role {
            // Nobody reads; the idle watcher may wait for the socket to become readable.
            kFree,
            // A reader thread.
            kThread,
            // A waiting call, for its own reply.
            kCaller,
            // The connection is over: nobody reads again.
            kClosed,
        };
        Role role = Role::kFree;
        // The idle watcher waits for the socket: set only while the role lies free.
        bool watched = false;
        // A reader thread gave the role up to a call, or the side started exporting binders:
        // the role goes to a reader thread the next time it is put down.
        bool readerOwed = false;
        // A reader thread is running a transaction itself: one at a time does.
        bool servingInline = false;
    };
    using Role = ReadState::Role;
    // What follows a change of the read role, done once the lock is let go.
    struct RoleHandover {
        WakeEvent* wake = nullptr;
        bool startReader = false;
    };

    Connection(LocalProcess& process, int fd, bool keepsReader, bool closeWhenUnused);

    void readAsCaller(PendingCall* call) EXCLUDES(mMutex);
    // Hands a reply to the call it answers; `handRole` gives that call the read role too.
    bool deliverReply(const FrameView& frame, bool handRole, bool* roleHandedOver) EXCLUDES(mMutex);
    // Serves an incoming transaction: on this reader thread with the role put down, when
    // `mayRunHere` and no other runs on a reader thread, else on a binder thread. False when
    // the frame names a binder that does not exist; false in `keepReading` when another
    // thread holds the role by the time it is done here.
    bool serveTransaction(const FrameView& frame, bool mayRunHere, bool* keepReading)
        EXCLUDES(mMutex);
    // Queues an incoming oneway transaction behind the others for its binder, and tells the
    // sender whether it was taken. `reserved` bytes of the transaction buffer go with it.
    bool serveOneway(const FrameView& frame, ParcelPointer request, const BufferHold& reserved,
                     const std::vector<UnreachedOwner>& unreached) EXCLUDES(mMutex);
    bool handleRelease(const FrameView& frame) EXCLUDES(mMutex);
    // Answers what the peer asks of this process rather than of a binder: the id of one of our
    // binders it holds, or one of our objects by its id.
    void answerOwnerQuery(const FrameView& frame, const AParcel& request) EXCLUDES(mMutex);
    // The object a query to the process itself asks for, with a strong reference.
    binder_status_t findProcessObject(transaction_code_t code, const AParcel& request,
                                      AIBinder** object);
    void tearDown() EXCLUDES(mMutex);
    // The first frame each side sends: our buffer, and the slot the peer reserves through.
    void sendHello();
    // The peer's HELLO; false when it is not one to rely on, or not the first.
    bool takePeerBuffer(const FrameView& frame) EXCLUDES(mMutex);
    // The place in the buffer of a request that came: its sender's, or taken now; false when
    // it does not fit.
    bool holdArrival(const FrameView& frame, BufferHold* hold) EXCLUDES(mMutex);
    void releaseHold(const BufferHold& hold) EXCLUDES(mMutex);
    // Drops the table's references to the exports of a connection that ended.
    void releaseExports(const std::vector<AIBinder*>& exported);

    // Passes the read role on (to a waiting call, a reader thread), or puts it down.
    void releaseRoleLocked(RoleHandover* handover) REQUIRES(mMutex);
    // Puts the role down: the idle watcher waits for the socket, when anything may come on it.
    void putRoleDownLocked() REQUIRES(mMutex);
    void watchIdleSocketLocked() REQUIRES(mMutex);
    // Takes the role that lay free for `role`; the idle watcher stops waiting for the socket.
    void takeFreeRoleLocked(Role role) REQUIRES(mMutex);
    void finishHandover(RoleHandover* handover) EXCLUDES(mMutex);
    // Lets a reader thread take a role that lies free while one is owed.
    void startOwedReaderLocked(RoleHandover* handover) REQUIRES(mMutex);
    // Runs a transaction of the call's own chain on the call's thread.
    void runChained(PendingCall* call, IncomingWork* job) EXCLUDES(mMutex);

    binder_status_t sendFrame(const Frame& head, const ParcelData* data,
                              const std::vector<FrameObject>& objects,
                              const std::vector<int>& descriptors = {});
    void sendReply(uint64_t callId, binder_status_t status, const AParcel& reply) EXCLUDES(mMutex);
    // The parcel's binders and descriptors as frame objects (FrameObjects), ours exported;
    // STATUS_DEAD_OBJECT once the connection is closed.
    binder_status_t frameObjects(const AParcel& parcel, std::vector<FrameObject>* objects,
                                 std::vector<int>* descriptors) EXCLUDES(mMutex);
    binder_status_t toParcel(const FrameView& frame, AParcel* parcel,
                             std::vector<UnreachedOwner>* unreached) EXCLUDES(mMutex) {
        return FrameObjects::toParcel(frame, parcel, unreached, this);
    }
    // IncomingObjectSource
    AIBinder* importHandle(uint32_t handle) override EXCLUDES(mMutex);
    AIBinder* exportedBinder(uint32_t handle) override EXCLUDES(mMutex);
    bool ownedAtHand(const FrameObject& owned, AIBinder** binder) override EXCLUDES(mMutex);
    void giveBackLentHold(uint32_t handle) override { sendRelease(handle, 1); }
    // Fills the parcel's empty slots, each within a bound, and gives the lent holds back.
    // STATUS_DEAD_OBJECT when an owner could not be reached.
    binder_status_t reachOwners(AParcel* parcel, const std::vector<UnreachedOwner>& unreached)
        EXCLUDES(mMutex);
    // Gives the lent holds back, for a frame that fails before its owners are reached.
    void releaseUnreached(const std::vector<UnreachedOwner>& unreached) EXCLUDES(mMutex);
    void sendRelease(uint32_t handle, uint32_t count);
    // Our binder for `handle` with a strong reference for the caller, or null.
    AIBinder* exportedTarget(uint32_t handle) REQUIRES(mMutex);
    void closeIfUnused() EXCLUDES(mMutex);

    LocalProcess& mProcess;
    // Only the role holder reads it; sending takes the channel's own lock.
    FrameChannel mChannel;
    // The publishing side keeps a reader thread on the socket, and so does a side once it has
    // handed the peer a binder, so that calls to it are read at once; the other side reads the
    // socket from its calls, and lets a reader thread take over only when something comes while
    // no call reads. Set under mMutex, never cleared; read without it.
    std::atomic<bool> mKeepsReader;
    const bool mCloseWhenUnused;
    // Whether a death recipient was ever linked to a binder of the peer. Set under mMutex,
    // never cleared.
    std::atomic<bool> mWatchesDeath{false};
    // The connection's name for the idle watcher.
    const uint64_t mId;
    CallingIdentity mPeer{};
    std::shared_ptr<std::atomic<uint32_t>> mOpenCount;
    // Bytes of the peer's requests waiting for a binder thread; a peer that sends more than
    // kMaxQueuedRequestBytes faster than they are served is cut off. With the transaction
    // buffer at its default, which refuses requests long before, only descriptors (counted as
    // kQueuedDescriptorCost each) get a peer that ignores the refusals there.
    static constexpr size_t kMaxQueuedRequestBytes = size_t{8} << 20;
    static constexpr size_t kQueuedDescriptorCost = size_t{32} << 10;
    std::atomic<size_t> mQueuedRequestBytes{0};
    // Set with mRead.servingInline, under mMutex; read without it by the idle watcher.
    std::atomic<int64_t> mServingSince{0};

    // The slot of our buffer the peer reserves through, set once at the start.
    BufferSlot mSlot;
    // The peer's buffer, once its HELLO came: set once under the lock, then read without it.
    std::atomic<PeerBuffer*> mPeerBuffer{nullptr};

    mutable Mutex mMutex;
    std::unique_ptr<PeerBuffer> mPeerBufferOwner GUARDED_BY(mMutex);
    bool mPeerHelloSeen GUARDED_BY(mMutex) = false;
    // What requests that came with their sender's reservation hold of the buffer.
    size_t mHeldTotal GUARDED_BY(mMutex) = 0;
    size_t mHeldOneway GUARDED_BY(mMutex) = 0;
    ReadState mRead GUARDED_BY(mMutex);
    PendingCalls mPending GUARDED_BY(mMutex);
    HandleTable mHandles GUARDED_BY(mMutex);
};

}  // namespace binder_host
