// One socket between two processes. Either side may call binders the other side has handed it;
// binders inside parcels cross as handles, counted so that an object lives while the peer
// holds it. A binder of a third process crosses as its owner's: the peer reaches it there. When
// the socket closes (the peer died or let go), every waiting call fails with STATUS_DEAD_OBJECT,
// the peer's holds are dropped and death recipients are told, on a binder thread.
//
// Its parts: a FrameChannel moves whole frames over the socket, a HandleTable keeps the handles,
// PendingCalls lists the calls waiting for replies, FrameObjects turns binders and descriptors
// into frame objects and back, and ReadRole says who reads. What it needs of its process (binder
// threads, the poll, the buffer, objects, peers) comes through the LocalProcess it is given.
//
// No thread is the connection's own. The process's binder threads wait on the poll of all its
// connections; the one an event goes to reads what came, serves the first transaction itself and
// queues any others for the other binder threads. A call waiting for its reply reads the socket
// itself while nobody else does, and runs the transactions of its own chain; what else it reads
// goes where it belongs: replies to their calls, other transactions to the binder threads. A side
// that only calls, and has no death recipient linked, is not watched: nothing can come for it
// but replies and the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <android/binder_ibinder.h>

#include "parcel/Parcel.h"
#include "process/CallingIdentity.h"
#include "process/PollSet.h"
#include "support/LiveCounts.h"
#include "support/Mutex.h"
#include "support/WakeEvent.h"
#include "transport/FrameChannel.h"
#include "transport/FrameObjects.h"
#include "transport/HandleTable.h"
#include "transport/LocalProcess.h"
#include "transport/PeerLink.h"
#include "transport/PendingCalls.h"
#include "transport/ReadRole.h"
#include "transport/TransportFrame.h"

namespace binder_host {

class PeerBuffer;
class SocketBinder;

// Counted until wholly destroyed, so that a check for leaks can wait for a closed one to go.
class Connection final : public std::enable_shared_from_this<Connection>,
                         public PeerLink,
                         public PollTarget,
                         private IncomingObjectSource,
                         private LiveCounted<LiveKind::kConnections> {
public:
    // How a connection starts, set by name.
    struct Options {
        // What the peer reaches as handle 0, when not null. A connection with a root is served:
        // it is watched from the start.
        AIBinder* root = nullptr;
        // Watched from the start although it has no root: the peer came to our endpoint.
        bool serves = false;
        // Closes once neither side holds anything through it.
        bool closeWhenUnused = false;
        // Counts the connection while it is open, when given.
        std::shared_ptr<std::atomic<uint32_t>> openCount;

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

    // Takes over `fd`, a connection of `process`. A served connection that cannot be watched
    // (the poll is full) closes at once, so that the peer's calls fail rather than wait, and
    // null is returned.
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
    // Whether this process made the connection. (Only such connections close once nothing is
    // held through them.)
    bool madeHere() const { return mCloseWhenUnused; }
    bool peerHungUp() const override;
    void forgetImport(uint32_t handle, const SocketBinder* binder) override EXCLUDES(mMutex);
    void watchForDeath() override EXCLUDES(mMutex);
    // The process began to listen at its endpoint: any peer may ask it for an object now, so
    // the socket is watched.
    void startWatching() EXCLUDES(mMutex);

    // Run by the binder thread the poll's event went to, or a read owed ran on.
    void pollReady() override EXCLUDES(mMutex);
    void serveRunsLong() override EXCLUDES(mMutex) { watchIfFree(); }
    // Run by a thread started when a send left bytes for a peer that reads slowly.
    void flushAsThread();

private:
    class IncomingJob;
    class ReadOwed;

    // A request's place in the transaction buffer: taken by its sender, or on its arrival.
    struct BufferHold {
        size_t bytes = 0;
        bool oneway = false;
        bool bySender = false;
    };
    // What follows a change of the read role, done once the lock is let go.
    struct RoleHandover {
        WakeEvent* wake = nullptr;
        bool arm = false;
        bool disarm = false;
        bool queueRead = false;
    };

    Connection(LocalProcess& process, int fd, bool served, bool closeWhenUnused);

    void readAsCaller(PendingCall* call) EXCLUDES(mMutex);
    // Hands one frame to what it is for. `caller` is the call whose thread reads, or null for a
    // binder thread, which may keep a transaction to run itself in `mine` (when not null and
    // still empty). False when the frame shows the peer broken.
    bool dispatch(const FrameView& frame, PendingCall* caller, IncomingWork** mine)
        EXCLUDES(mMutex);
    // Hands a reply to the call it answers.
    bool deliverReply(const FrameView& frame) EXCLUDES(mMutex);
    // Takes in an incoming transaction: answered at once when it asks the process, queued for
    // its binder when oneway, run by the thread that waits when it is of a waiting call's
    // chain, else left in `mine` or queued for a binder thread. False when the frame names a
    // binder that does not exist, or the peer queues more than it may.
    bool serveTransaction(const FrameView& frame, IncomingWork** mine) EXCLUDES(mMutex);
    // Queues an incoming oneway transaction behind the others for its binder, and tells the
    // sender whether it was taken.
    bool serveOneway(const FrameView& frame, ParcelPointer request, CountedDescriptors descriptors,
                     const BufferHold& reserved, const std::vector<UnreachedOwner>& unreached)
        EXCLUDES(mMutex);
    bool handleRelease(const FrameView& frame) EXCLUDES(mMutex);
    // Answers what the peer asks of this process rather than of a binder: the id of one of our
    // binders it holds, or one of our objects by its id.
    void answerOwnerQuery(const FrameView& frame, const AParcel& request) EXCLUDES(mMutex);
    // The object a query to the process itself asks for, with a strong reference.
    binder_status_t findProcessObject(transaction_code_t code, const AParcel& request,
                                      AIBinder** object);
    void tearDown() EXCLUDES(mMutex);
    // Drops the table's references to the exports of a connection that ended.
    void releaseExports(const std::vector<AIBinder*>& exported);
    // The first frame each side sends: our buffer, and the slot the peer reserves through.
    void sendHello();
    // Reads the peer's HELLO, waiting kHelloWait at most.
    void awaitPeerHello() EXCLUDES(mMutex);
    static constexpr std::chrono::milliseconds kHelloWait{1000};
    // How long a binder thread stays on the connection for its next frame.
    static constexpr std::chrono::milliseconds kStay{20};
    // The peer's HELLO; false when it is not one to rely on, or not the first.
    bool takePeerBuffer(const FrameView& frame) EXCLUDES(mMutex);
    // The place in the buffer of a request that came: its sender's, or taken now; false when
    // it does not fit.
    enum class Arrival {
        kHeld,
        kNoRoom,
        // The peer claims to hold more of the buffer than there is: it is broken.
        kRefused,
    };
    Arrival holdArrival(const FrameView& frame, BufferHold* hold) EXCLUDES(mMutex);
    void releaseHold(const BufferHold& hold) EXCLUDES(mMutex);

    // Whether anything may come that someone must hear of while nobody reads.
    bool wantsWatch() const;
    // Passes the read role on (to a waiting call, a read owed), or puts it down.
    void releaseRoleLocked(RoleHandover* handover) REQUIRES(mMutex);
    // Takes the free role for a call; false when someone holds it.
    bool takeRoleForCallerLocked(PendingCall* call, RoleHandover* handover) REQUIRES(mMutex);
    void finishHandover(const RoleHandover& handover) EXCLUDES(mMutex);
    // Arms the socket, should nobody read and someone need to hear of what comes.
    void watchIfFree() EXCLUDES(mMutex);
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
    // Its id in the poll, set once at the start; 0 when it could not be added.
    uint64_t mPollId = 0;
    // The side that publishes a service is watched from the start, and so is a side once it has
    // handed the peer a binder, which the peer may call at any time. Set under mMutex, never
    // cleared; read without it.
    std::atomic<bool> mServed;
    const bool mCloseWhenUnused;
    // Whether a death recipient was ever linked to a binder of the peer. Set under mMutex,
    // never cleared.
    std::atomic<bool> mWatchesDeath{false};
    CallingIdentity mPeer{};
    std::shared_ptr<std::atomic<uint32_t>> mOpenCount;
    // Bytes of the peer's requests taken in and waiting for a thread (a binder thread, or the
    // thread of the call they are chained to); a peer that sends more than
    // kMaxQueuedRequestBytes faster than they are served is cut off. Only descriptors (counted as
    // kQueuedDescriptorCost each) get a peer past the transaction buffer's refusals to here.
    static constexpr size_t kMaxQueuedRequestBytes = size_t{8} << 20;
    static constexpr size_t kQueuedDescriptorCost = size_t{32} << 10;
    std::atomic<size_t> mQueuedRequestBytes{0};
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
    ReadRole mRead GUARDED_BY(mMutex);
    // The read owed to bytes read already, queued for a binder thread; keeps the connection
    // alive while queued.
    std::unique_ptr<ReadOwed> mReadOwedJob;
    PendingCalls mPending GUARDED_BY(mMutex);
    HandleTable mHandles GUARDED_BY(mMutex);
};

}  // namespace binder_host
