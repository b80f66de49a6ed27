#include "process/OnewayQueue.h"

#include <unistd.h>

#include <new>
#include <unordered_map>
#include <utility>

#include <binder_host/test_support.h>

#include "binder/Binder.h"
#include "process/BinderThreads.h"
#include "process/InProcessThreads.h"
#include "support/Mutex.h"
#include "support/SymbolAttributes.h"
#include "transport/TransactionBuffer.h"

namespace binder_host {
namespace {

// One queued transaction. Only the first of a binder's queue is ever handed to the pool.
class PendingOneway final : public BinderJob {
public:
    PendingOneway(AIBinder* target, transaction_code_t code, binder_flags_t flags,
                  ParcelPointer request, std::optional<CallingIdentity> caller,
                  std::function<void()> releaseBuffer,
                  std::function<binder_status_t(AParcel*)> complete)
        : mTarget(target),
          mCode(code),
          mFlags(flags),
          mRequest(std::move(request)),
          mCaller(caller),
          mCost(transactionBufferCost(mRequest->data.size(),
                                      mRequest->objects.size() + mRequest->descriptors.size(),
                                      true)),
          mReleaseBuffer(std::move(releaseBuffer)),
          mComplete(std::move(complete)) {
        AIBinder_incStrong(target);
    }
    // The target's last reference may go here and run user code: never under the queues' lock.
    ~PendingOneway() { AIBinder_decStrong(mTarget); }
    PendingOneway(const PendingOneway&) = delete;
    PendingOneway& operator=(const PendingOneway&) = delete;

    void run() override;

    const AIBinder* target() const { return mTarget; }
    bool inProcess() const { return !mCaller.has_value(); }
    size_t cost() const { return mCost; }
    // Queued for the binder threads, or for in-process ones.
    bool submit() {
        if (!mCaller.has_value()) return runInProcess(this);
        queueBinderWork(this);
        return true;
    }
    // Left queued when it could not be: its reservation stays the caller's.
    void dropReservation() { mReleaseBuffer = nullptr; }

    // The call queued after this one for the same binder.
    PendingOneway* next = nullptr;

private:
    void deliver() {
        AParcel reply;
        {
            // A oneway caller may be gone by the time its call runs, so its pid reads as 0, as on
            // a device; its uid stays.
            ScopedCallingIdentity identity(
                CallingIdentity{mCaller.has_value() ? mCaller->uid : getuid(), 0});
            if (!mComplete || mComplete(mRequest.get()) == STATUS_OK) {
                mTarget->deliver(mCode, mRequest.get(), &reply, mFlags);
            }
        }
        // What the request holds (descriptors, binders) goes before the next call runs.
        mRequest.reset();
        if (mReleaseBuffer) mReleaseBuffer();
        mReleaseBuffer = nullptr;
    }

    AIBinder* const mTarget;
    const transaction_code_t mCode;
    const binder_flags_t mFlags;
    ParcelPointer mRequest;
    const std::optional<CallingIdentity> mCaller;
    const size_t mCost;
    std::function<void()> mReleaseBuffer;
    const std::function<binder_status_t(AParcel*)> mComplete;
};

class OnewayQueues {
public:
    binder_status_t add(PendingOneway* call) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        Queue* queue = nullptr;
        try {
            queue = &mQueues[call->target()];
        } catch (const std::bad_alloc&) {
            return STATUS_NO_MEMORY;
        }
        if (call->inProcess() && queue->bytes + call->cost() > transactionBufferBytes() / 2) {
            if (queue->first == nullptr) mQueues.erase(call->target());
            return STATUS_FAILED_TRANSACTION;
        }
        queue->bytes += call->cost();
        if (queue->first != nullptr) {
            queue->last->next = call;
            queue->last = call;
            return STATUS_OK;
        }
        queue->first = call;
        queue->last = call;
        // Handed over under the lock: a call queued behind this one must never find the queue
        // busy with a call that no thread runs.
        if (!call->submit()) {
            mQueues.erase(call->target());
            return STATUS_NO_MEMORY;
        }
        return STATUS_OK;
    }

    // Takes a call that has run out of its queue; the next one is handed to the pool, or
    // returned for this thread to run when the pool takes none.
    PendingOneway* finish(const PendingOneway* done) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        auto found = mQueues.find(done->target());
        Queue& queue = found->second;
        queue.bytes -= done->cost();
        queue.first = done->next;
        if (queue.first == nullptr) {
            mQueues.erase(found);
            return nullptr;
        }
        return queue.first->submit() ? nullptr : queue.first;
    }

    size_t bytes(const AIBinder* target) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        auto found = mQueues.find(target);
        return found != mQueues.end() ? found->second.bytes : 0;
    }

private:
    struct Queue {
        // The first one runs; the others wait for it in order.
        PendingOneway* first = nullptr;
        PendingOneway* last = nullptr;
        size_t bytes = 0;
    };

    Mutex mMutex;
    // A binder is listed only while calls of its are queued, and those hold it, so its address
    // is not reused meanwhile.
    std::unordered_map<const AIBinder*, Queue> mQueues GUARDED_BY(mMutex);
};

OnewayQueues& queues() {
    // Never destroyed: binder threads may finish a call while the process exits.
    static auto* instance = new OnewayQueues();
    return *instance;
}

void PendingOneway::run() {
    PendingOneway* call = this;
    while (call != nullptr) {
        call->deliver();
        PendingOneway* following = queues().finish(call);
        delete call;
        call = following;
    }
}

}  // namespace

binder_status_t queueOneway(AIBinder* target, transaction_code_t code, binder_flags_t flags,
                            ParcelPointer request, std::optional<CallingIdentity> caller,
                            std::function<void()> releaseBuffer,
                            std::function<binder_status_t(AParcel*)> complete) {
    auto* call = new (std::nothrow) PendingOneway(target, code, flags, std::move(request), caller,
                                                  std::move(releaseBuffer), std::move(complete));
    if (call == nullptr) return STATUS_NO_MEMORY;
    const binder_status_t status = queues().add(call);
    if (status != STATUS_OK) {
        call->dropReservation();
        delete call;
    }
    return status;
}

size_t pendingOnewayBytes(const AIBinder* target) { return queues().bytes(target); }

}  // namespace binder_host

BINDER_API int64_t AIBinder_Host_getPendingOnewayBytes(const AIBinder* binder) {
    return static_cast<int64_t>(binder_host::pendingOnewayBytes(binder));
}
