// One socket between two processes. Either side may call binders the other side has handed it;
// binders inside parcels cross as handles, counted so that an object lives while the peer
// holds it. When the socket closes (the peer died or let go), every waiting call fails with
// STATUS_DEAD_OBJECT, the peer's holds are dropped and death recipients run.
//
// One thread at a time reads the socket: it holds the connection's read role. A thread waiting
// for a reply takes the role when it is free and reads its own reply, so a call costs no hand-
// over between threads; a reply it finds for another waiting call is handed to that call. A
// reader thread serves the side that publishes a service, or that has handed the peer a binder
// the peer may call at any time: it runs each incoming transaction itself, putting the role
// down meanwhile, and picks it up again afterwards. Should the role lie free for a while (a
// long transaction, or no call of ours under way), a thread watches the socket and takes the
// role when something comes, so that queued transactions, releases and the peer's death are
// still seen.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <android/binder_ibinder.h>

#include "CallingIdentity.h"
#include "Parcel.h"
#include "TransportFrame.h"
#include "WakeEvent.h"

namespace binder_host {

class SocketBinder;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Takes over `fd`. `root`, when not null, is what the peer reaches as handle 0, and a
    // reader thread starts serving the connection at once. A connection with `closeWhenUnused`
    // closes once neither side holds anything through it.
    static std::shared_ptr<Connection> start(int fd, AIBinder* root, bool closeWhenUnused);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One strong reference to the peer's handle 0.
    AIBinder* peerRoot();

    binder_status_t transact(uint32_t handle, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags);
    bool isDead() const;
    // Called by a SocketBinder that is going away: tells the peer how many holds it drops.
    void forgetImport(uint32_t handle, const SocketBinder* binder, uint32_t holds);

    // Looked at now and then: has a thread watch a socket whose read role has lain free too long.
    void watch(uint64_t tick);
    // Run by a reader thread that was given the read role; returns when it gives the role up.
    void readAsThread();
    // Run by a thread the watchdog started: waits, without the role, until the socket has
    // something to read, and reads it unless a call took the role meanwhile.
    void watchAsThread();

private:
    struct Export {
        AIBinder* binder;
        uint64_t holds;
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
    };
    enum class ReadRole { kFree, kThread, kCaller };
    class IncomingJob;
    // What follows a change of the read role, done once the lock is let go.
    struct RoleHandover {
        WakeEvent* wake = nullptr;
        bool startReader = false;
    };

    Connection(int fd, bool keepsReader, bool closeWhenUnused);

    // The next frame from the socket, read into the connection's buffer (only the role holder
    // touches it); false when the connection is over: closed, broken, or a frame that is not
    // ours.
    bool nextFrame(FrameView* frame);
    bool hasUnreadBytes() const { return mReadEnd > mReadNext; }

    void readAsCaller(PendingCall* call);
    // Hands a reply to the call it answers; `handRole` gives that call the read role too.
    bool deliverReply(const FrameView& frame, bool handRole, bool* roleHandedOver);
    // Serves an incoming transaction: on this reader thread with the role put down, when
    // `mayRunHere` and no other runs on a reader thread, else on a binder thread. False when
    // the frame names a binder that does not exist; false in `keepReading` when another
    // thread holds the role by the time it is done here.
    bool serveTransaction(const FrameView& frame, bool mayRunHere, bool* keepReading);
    bool handleRelease(const FrameView& frame);
    AIBinder* exportedTarget(uint32_t handle);
    void tearDown();

    // With mMutex held: passes the read role on (to a waiting call, a reader thread), or puts
    // it down.
    void releaseRoleLocked(RoleHandover* handover);
    void finishHandover(RoleHandover* handover);
    // With mMutex held: lets a reader thread take a role that lies free while one is owed.
    void startOwedReaderLocked(RoleHandover* handover);
    PendingCall* firstWaitingCall();
    // Takes the call out of the list; false when it was not (or no longer) in it.
    bool forgetPending(const PendingCall* call);

    binder_status_t sendFrame(const Frame& head, const ParcelData* data,
                              const std::vector<FrameObject>& objects);
    void sendReply(uint64_t callId, binder_status_t status, const AParcel& reply);
    // Turns the binders of an outgoing parcel into handles, exporting ours. With mMutex held.
    binder_status_t exportObjectsLocked(const AParcel& parcel, std::vector<FrameObject>* objects);
    // Turns the handles of an incoming frame into binders in `parcel`; false for a handle that
    // does not name anything, which means the peer is broken.
    bool toParcel(const FrameView& frame, AParcel* parcel);
    AIBinder* importHandle(uint32_t handle);
    uint32_t exportBinder(AIBinder* binder);
    void closeIfUnused();

    const int mFd;
    // The publishing side keeps a reader thread on the socket, and so does a side once it has
    // handed the peer a binder, so that calls to it are read at once; the other side reads the
    // socket from its calls, and lets a reader thread take over only when it has lain unread a
    // while. Set under mMutex, never cleared.
    std::atomic<bool> mKeepsReader;
    const bool mCloseWhenUnused;
    CallingIdentity mPeer{};
    std::mutex mSendMutex;

    mutable std::mutex mMutex;
    bool mDead = false;
    uint64_t mNextCallId = 1;
    std::vector<PendingCall*> mPending;
    std::unordered_map<uint32_t, Export> mExports;
    std::unordered_map<AIBinder*, uint32_t> mExportHandles;
    uint32_t mNextHandle = 1;
    std::unordered_map<uint32_t, SocketBinder*> mImports;
    ReadRole mRole = ReadRole::kFree;
    // The watchdog's tick when the role was last put down.
    uint64_t mRoleFreeTick = 0;
    // A reader thread gave the role up because a call had taken it: the call starts one again.
    bool mReaderDisplaced = false;
    // A watcher thread waits on the socket.
    bool mWatching = false;
    // A reader thread of this connection is running a transaction: one at a time does.
    bool mRunningInline = false;

    // The read buffer: bytes [mReadStart, mReadEnd) came from the socket, and the frame handed
    // out last ends at mReadNext.
    struct ReadBuffer {
        ReadBuffer() = default;
        ReadBuffer(const ReadBuffer&) = delete;
        ReadBuffer& operator=(const ReadBuffer&) = delete;
        ~ReadBuffer() { std::free(bytes); }
        uint8_t* bytes = nullptr;
        size_t capacity = 0;
    } mRead;
    size_t mReadStart = 0;
    size_t mReadNext = 0;
    size_t mReadEnd = 0;
    // Frames that fit the buffer's first size, since the last one that did not.
    uint32_t mSmallFrames = 0;
};

}  // namespace binder_host
