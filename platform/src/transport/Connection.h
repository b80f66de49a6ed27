// One socket between two processes. Either side may call binders the other side has handed it;
// binders inside parcels cross as handles, counted so that an object lives while the peer
// holds it. A binder of a third process crosses as its owner's: the peer reaches it there. When
// the socket closes (the peer died or let go), every waiting call fails with STATUS_DEAD_OBJECT,
// the peer's holds are dropped and death recipients run.
//
// Three parts: a FrameChannel moves whole frames over the socket, a HandleTable keeps the
// handles, and this class matches replies to waiting calls, decides who reads the socket and
// serves incoming transactions.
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
#include "transport/HandleTable.h"
#include "transport/TransportFrame.h"

namespace binder_host {

class SocketBinder;

// Counted until wholly destroyed, so that a check for leaks can wait for a closed one to go.
class Connection : public std::enable_shared_from_this<Connection>,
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

    // Takes over `fd`. A served connection for which no reader thread can be had closes at once,
    // so that the peer's calls fail rather than wait, and null is returned.
    static std::shared_ptr<Connection> start(int fd, Options options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One strong reference to the peer's handle 0.
    AIBinder* peerRoot() EXCLUDES(mMutex);

    binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags) EXCLUDES(mMutex);
    bool isDead() const EXCLUDES(mMutex);
    // What a parcel to be sent over this connection writes large data into.
    const std::shared_ptr<OutgoingRegions>& outgoingRegions() const {
        return mChannel.outgoingRegions();
    }
    pid_t peerPid() const { return mPeer.pid; }
    // Whether this process made the connection: the peer accepted it, and so reads it with a
    // thread of its own. (Only such connections close once nothing is held through them.)
    bool madeHere() const { return mCloseWhenUnused; }
    // Whether the socket shows the peer gone, although no reader may have seen it yet.
    bool peerHungUp() const;
    // Called by a SocketBinder that is going away: tells the peer how many holds it drops.
    void forgetImport(uint32_t handle, const SocketBinder* binder) EXCLUDES(mMutex);

    // A death recipient was linked to a binder of the peer: its death must be seen even while
    // nobody reads.
    void watchForDeath() EXCLUDES(mMutex);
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
    // A binder of an incoming frame whose owner is not known here yet: its slot in the parcel
    // stays empty until the owner is reached, by a thread that holds no read role, for the
    // owner may be slow, stopped, or waiting on this very connection itself.
    struct UnreachedOwner {
        size_t slot = 0;
        uint32_t ownerPid = 0;
        uint64_t objectId = 0;
        // The handle the peer lent a hold on, given back once the owner has answered.
        uint32_t handle = 0;
    };
    // A two-way call waiting for its reply, on the stack of the calling thread.
    struct PendingCall {
        uint64_t id = 0;
        AParcel* reply = nullptr;
        // The calling thread's event; whoever finishes the call or hands it the role copies it
        // under the lock and signals it after.
        WakeEvent* event = nullptr;
        binder_status_t status = STATUS_OK;
        bool finished = false;
        // The read role was handed to this call: it reads, and puts the role down when done.
        bool holdsRole = false;
        // Transactions of this call's own chain, for its thread to run while it waits.
        std::vector<IncomingJob*> chained;
        // Its thread is running one of them: the role is not handed to it meanwhile.
        bool servingChain = false;
        // Owners its reply names, reached by its thread once it reads no more.
        std::vector<UnreachedOwner> unreached;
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

    Connection(int fd, bool keepsReader, bool closeWhenUnused);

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
    bool serveOneway(const FrameView& frame, ParcelPointer request, size_t reserved,
                     const std::vector<UnreachedOwner>& unreached) EXCLUDES(mMutex);
    bool handleRelease(const FrameView& frame) EXCLUDES(mMutex);
    // Answers what the peer asks of this process rather than of a binder: the id of one of our
    // binders it holds, or one of our objects by its id.
    void answerOwnerQuery(const FrameView& frame, const AParcel& request) EXCLUDES(mMutex);
    // The object a query to the process itself asks for, with a strong reference.
    static binder_status_t findProcessObject(transaction_code_t code, const AParcel& request,
                                             AIBinder** object);
    void tearDown() EXCLUDES(mMutex);
    // Drops the table's references to the exports of a connection that ended.
    static void releaseExports(const std::vector<AIBinder*>& exported);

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
    PendingCall* firstWaitingCall() REQUIRES(mMutex);
    PendingCall* pendingCall(uint64_t id) REQUIRES(mMutex);
    // Runs a transaction of the call's own chain on the call's thread.
    void runChained(PendingCall* call, IncomingJob* job) EXCLUDES(mMutex);
    // Takes the call out of the list; false when it was not (or no longer) in it.
    bool forgetPending(const PendingCall* call) REQUIRES(mMutex);

    binder_status_t sendFrame(const Frame& head, const ParcelData* data,
                              const std::vector<FrameObject>& objects,
                              const std::vector<int>& descriptors = {});
    void sendReply(uint64_t callId, binder_status_t status, const AParcel& reply) EXCLUDES(mMutex);
    // For each binder of the parcel that another connection reaches, its owner: such a binder
    // goes as the owner's, for the peer to reach there. Asks the owner when not known yet.
    void findOwners(const AParcel& parcel, std::vector<FrameObject>* owners) EXCLUDES(mMutex);
    // Turns the binders of an outgoing parcel into handles, exporting ours; those with an owner
    // in `owners` (by slot, or empty) go as the owner's, a hold lent until the peer has it.
    binder_status_t exportObjectsLocked(const AParcel& parcel,
                                        const std::vector<FrameObject>& owners,
                                        std::vector<FrameObject>* objects) REQUIRES(mMutex);
    // Adds the parcel's descriptors to the objects, which it puts in the order of the data,
    // and lists the descriptors to send.
    static binder_status_t addDescriptorObjects(const AParcel& parcel,
                                                std::vector<FrameObject>* objects,
                                                std::vector<int>* descriptors);
    // Turns the handles of an incoming frame into binders in `parcel`, and gives it the frame's
    // descriptors. STATUS_BAD_VALUE for a handle that does not name anything, which means the
    // peer is broken; STATUS_FAILED_TRANSACTION when the descriptors were lost on the way in,
    // which fails the frame alone. Owners that must be reached first are left in `unreached`.
    binder_status_t toParcel(const FrameView& frame, AParcel* parcel,
                             std::vector<UnreachedOwner>* unreached) EXCLUDES(mMutex);
    AIBinder* importHandle(uint32_t handle) EXCLUDES(mMutex);
    // The binder an owner binder of the peer's names, when it is known without reaching the
    // owner (null when it cannot be had); the hold the peer lent for it is given back then.
    bool importOwnedAtHand(const FrameObject& object, AIBinder** binder) EXCLUDES(mMutex);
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

    mutable Mutex mMutex;
    ReadState mRead GUARDED_BY(mMutex);
    uint64_t mNextCallId GUARDED_BY(mMutex) = 1;
    std::vector<PendingCall*> mPending GUARDED_BY(mMutex);
    HandleTable mHandles GUARDED_BY(mMutex);
};

}  // namespace binder_host
