// One socket between two processes. Either side may call binders the other side has handed it;
// binders inside parcels cross as handles, counted so that an object lives while the peer
// holds it. When the socket closes (the peer died or let go), every waiting call fails with
// STATUS_DEAD_OBJECT, the peer's holds are dropped and death recipients run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <android/binder_ibinder.h>

#include "CallingIdentity.h"
#include "Parcel.h"
#include "TransportFrame.h"

namespace binder_host {

class SocketBinder;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Takes over `fd` and starts reading it. `root`, when not null, is what the peer reaches as
    // handle 0. A connection with `closeWhenUnused` closes once neither side holds anything
    // through it.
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

private:
    struct Export {
        AIBinder* binder;
        uint64_t holds;
    };
    struct PendingCall {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        binder_status_t status = STATUS_OK;
        AParcel reply;
    };

    Connection(int fd, bool closeWhenUnused);
    void readLoop();
    bool handleFrame(Frame& frame);
    bool handleTransaction(Frame& frame);
    bool handleReply(Frame& frame);
    bool handleRelease(const Frame& frame);
    void tearDown();
    binder_status_t send(const Frame& frame);
    void sendReply(uint64_t callId, binder_status_t status, const AParcel& reply);
    // Turns the binders of an outgoing parcel into handles, exporting ours.
    binder_status_t toFrame(const AParcel& parcel, Frame* frame);
    // Turns the handles of an incoming frame into binders; false for a handle that does not
    // name anything, which means the peer is broken.
    bool toParcel(Frame& frame, AParcel* parcel);
    AIBinder* importHandle(uint32_t handle);
    uint32_t exportBinder(AIBinder* binder);
    void closeIfUnused();

    const int mFd;
    const bool mCloseWhenUnused;
    CallingIdentity mPeer{};
    std::mutex mSendMutex;

    mutable std::mutex mMutex;
    bool mDead = false;
    uint64_t mNextCallId = 1;
    std::map<uint64_t, std::shared_ptr<PendingCall>> mPending;
    std::unordered_map<uint32_t, Export> mExports;
    std::unordered_map<AIBinder*, uint32_t> mExportHandles;
    uint32_t mNextHandle = 1;
    std::unordered_map<uint32_t, SocketBinder*> mImports;
};

}  // namespace binder_host
