// A binder whose object is treated as living in another process, although it is in this one:
// each request is copied out and each reply copied back, so that the two sides share nothing but
// bytes, and the object is served on a binder thread, never on the caller's.
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <binder_host/remote.h>

#include "binder/Binder.h"
#include "parcel/Parcel.h"
#include "process/CallingIdentity.h"
#include "process/InProcessThreads.h"
#include "process/OnewayQueue.h"
#include "support/SymbolAttributes.h"
#include "support/WakeEvent.h"

namespace binder_host {
namespace {

class HostRemoteBinder final : public AIBinder {
public:
    explicit HostRemoteBinder(AIBinder* target) : mTarget(target) { AIBinder_incStrong(target); }
    ~HostRemoteBinder() override { AIBinder_decStrong(mTarget); }

    bool isRemote() const override { return true; }
    bool isAlive() const override { return mTarget->isAlive(); }
    void* userData() const override { return nullptr; }
    std::string targetDescriptor() const override { return mTarget->targetDescriptor(); }
    // Every handle to the object is the object, as it is for the handles of another process.
    std::shared_ptr<const WeakLink> identity() const override { return mTarget->identity(); }
    // The copies of the request and the reply hold duplicates of their descriptors.
    bool carriesDescriptors() const override { return true; }

    bool associateClass(const AIBinder_Class* candidate) override {
        if (candidate->descriptor != targetDescriptor()) return false;
        // The first class associated becomes the binder's class; later ones with the same
        // descriptor are accepted as the same interface.
        const AIBinder_Class* none = nullptr;
        clazz.compare_exchange_strong(none, candidate);
        return true;
    }

    binder_status_t deliver(transaction_code_t code, AParcel* request, AParcel* reply,
                            binder_flags_t flags) override {
        if ((flags & FLAG_ONEWAY) != 0) return queueCopy(code, *request, flags);
        WakeEvent* done = thisThreadWakeEvent();
        if (done == nullptr) return STATUS_NO_MEMORY;
        // Both copies are made and released on the caller's thread, so they reuse its parcels.
        ParcelPointer requestCopy(newParcel());
        ParcelPointer replyCopy(newParcel());
        if (requestCopy == nullptr || replyCopy == nullptr) return STATUS_NO_MEMORY;
        binder_status_t status = requestCopy->copyFrom(*request);
        if (status != STATUS_OK) return status;
        // The caller waits for the reply, so the job can live here: the caller holds this
        // binder, and so the target, until it returns.
        TwoWayJob job(mTarget, code, flags, requestCopy.get(), replyCopy.get(), done);
        done->reset();
        if (!runInProcess(&job)) return STATUS_NO_MEMORY;
        status = job.waitForStatus();
        if (status != STATUS_OK) return status;
        return reply->copyFrom(*replyCopy);
    }

    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        return mTarget->dump(fd, args, numArgs);
    }
    binder_status_t shellCommand(int in, int out, int err, const char** args,
                                 uint32_t numArgs) override {
        return mTarget->shellCommand(in, out, err, args, numArgs);
    }

    binder_status_t ping() override { return mTarget->ping(); }

    // The object lives in this very process, so it dies only with the caller: a link never
    // fires.
    binder_status_t linkToDeath(AIBinder_DeathRecipient* /*recipient*/, void* /*cookie*/) override {
        return STATUS_OK;
    }
    binder_status_t unlinkToDeath(AIBinder_DeathRecipient* /*recipient*/,
                                  void* /*cookie*/) override {
        return STATUS_OK;
    }

private:
    // The caller goes on at once, so the queue owns a copy of the request.
    binder_status_t queueCopy(transaction_code_t code, const AParcel& request,
                              binder_flags_t flags) {
        ParcelPointer copy(newParcel());
        if (copy == nullptr) return STATUS_NO_MEMORY;
        const binder_status_t status = copy->copyFrom(request);
        if (status != STATUS_OK) return status;
        return queueOneway(mTarget, code, flags, std::move(copy), std::nullopt);
    }

    class TwoWayJob final : public BinderJob {
    public:
        TwoWayJob(AIBinder* target, transaction_code_t code, binder_flags_t flags, AParcel* request,
                  AParcel* reply, WakeEvent* done)
            : mTarget(target),
              mCode(code),
              mFlags(flags),
              mRequest(request),
              mReply(reply),
              mDone(done) {}

        void run() override {
            {
                ScopedCallingIdentity identity(ScopedCallingIdentity::ThisProcess{});
                mStatus = mTarget->deliver(mCode, mRequest, mReply, mFlags);
            }
            // The caller may return (and this job go) as soon as it sees the job finished:
            // nothing of the job is touched after that.
            WakeEvent* const done = mDone;
            mFinished.store(true, std::memory_order_release);
            done->signal();
        }

        // The caller's thread event may also be woken by a late signal meant for an earlier
        // wait, so the job's own flag says when it is done.
        binder_status_t waitForStatus() {
            while (!mFinished.load(std::memory_order_acquire)) {
                mDone->wait();
                mDone->reset();
            }
            return mStatus;
        }

    private:
        AIBinder* const mTarget;
        const transaction_code_t mCode;
        const binder_flags_t mFlags;
        AParcel* const mRequest;
        AParcel* const mReply;
        WakeEvent* const mDone;
        binder_status_t mStatus = STATUS_OK;
        std::atomic<bool> mFinished{false};
    };

    AIBinder* const mTarget;
};

}  // namespace
}  // namespace binder_host

BINDER_API AIBinder* AIBinder_Host_newRemote(AIBinder* local) {
    if (local == nullptr) return nullptr;
    auto* remote = new (std::nothrow) binder_host::HostRemoteBinder(local);
    // As another process's handle, it is as stable as the binder was when it was handed over.
    if (remote != nullptr) remote->stability.store(local->stability.load());
    return remote;
}
