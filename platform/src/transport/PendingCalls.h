// Our two-way calls on one connection that wait for their replies, each with the transactions of
// its own chain that came for its thread to run meanwhile. Bookkeeping only: the connection keeps
// it under its lock, and does the waking.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <android/binder_status.h>

#include "process/BinderJob.h"
#include "transport/FrameObjects.h"

struct AParcel;

namespace binder_host {

class DeathNotice;
class WakeEvent;

// An incoming transaction for a binder thread, or for the thread of the call it is chained to.
class IncomingWork : public BinderJob {
public:
    // Answers with `status` instead of running, and ends the job.
    virtual void refuse(binder_status_t status) = 0;

protected:
    ~IncomingWork() = default;
};

// A two-way call waiting for its reply, on the stack of the calling thread.
struct PendingCall {
    uint64_t id = 0;
    AParcel* reply = nullptr;
    // The calling thread's event; whoever finishes the call or hands it the role changes it
    // under the lock and signals it after.
    WakeEvent* event = nullptr;
    binder_status_t status = STATUS_OK;
    bool finished = false;
    // The read role was handed to this call: it reads, and puts the role down when done.
    bool holdsRole = false;
    // Transactions of this call's own chain, for its thread to run while it waits.
    std::vector<IncomingWork*> chained;
    // Its thread is running one of them: the role is not handed to it meanwhile.
    bool servingChain = false;
    // Owners its reply names, reached by its thread once it reads no more.
    std::vector<UnreachedOwner> unreached;
    // For a call the peer's death failed: the telling of its recipients, to wait for.
    std::shared_ptr<DeathNotice> death;
};

class PendingCalls {
public:
    PendingCalls() { mCalls.reserve(8); }
    // Ids start at 1: 0 names no call.
    uint64_t newId() { return mNextId++; }
    // False when out of memory.
    bool add(PendingCall* call);
    // Takes the call out of the list; false when it was not (or no longer) in it.
    bool remove(const PendingCall* call);
    // The unfinished call `id`, left listed, or null.
    PendingCall* find(uint64_t id) const;
    // Takes the call `id` out of the list, or null when there is none: a reply to it came.
    PendingCall* take(uint64_t id);
    // A call that may be handed the read role: one not reading already, and whose thread is
    // not busy with (or about to run) a transaction of its chain.
    PendingCall* firstWaiting() const;
    // Empties the list, for a connection that ended.
    std::vector<PendingCall*> takeAll();
    bool empty() const { return mCalls.empty(); }

private:
    std::vector<PendingCall*> mCalls;
    uint64_t mNextId = 1;
};

}  // namespace binder_host
