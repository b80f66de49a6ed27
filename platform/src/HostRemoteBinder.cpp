// A binder whose object is treated as living in another process, although it is in this one:
// requests and replies cross as copied bytes, and the object is served on a binder thread.
#include <condition_variable>
#include <memory>
#include <mutex>

#include <binder_host/remote.h>

#include "Binder.h"
#include "BinderThreadPool.h"
#include "CallingIdentity.h"
#include "Export.h"
#include "Parcel.h"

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

    bool associateClass(const AIBinder_Class* clazz) override {
        if (clazz->descriptor != targetDescriptor()) return false;
        // The first class associated becomes the binder's class; later ones with the same
        // descriptor are accepted as the same interface.
        const AIBinder_Class* none = nullptr;
        this->clazz.compare_exchange_strong(none, clazz);
        return true;
    }

    binder_status_t deliver(transaction_code_t code, AParcel* request, AParcel* reply,
                            binder_flags_t flags) override {
        auto call = std::make_shared<Call>();
        binder_status_t status = call->request.copyFrom(*request);
        if (status != STATUS_OK) return status;
        AIBinder_incStrong(mTarget);
        AIBinder* target = mTarget;
        const CallingIdentity caller = thisProcessIdentity();
        runOnBinderThread([call, target, code, flags, caller] {
            binder_status_t result;
            {
                ScopedCallingIdentity identity(caller);
                result = target->deliver(code, &call->request, &call->reply, flags);
            }
            AIBinder_decStrong(target);
            std::lock_guard<std::mutex> lock(call->mutex);
            call->status = result;
            call->done = true;
            call->finished.notify_one();
        });
        if ((flags & FLAG_ONEWAY) != 0) return STATUS_OK;
        std::unique_lock<std::mutex> lock(call->mutex);
        call->finished.wait(lock, [&] { return call->done; });
        if (call->status != STATUS_OK) return call->status;
        return reply->copyFrom(call->reply);
    }

    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        return mTarget->dump(fd, args, numArgs);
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
    // Shared between the caller and the binder thread, so that neither outlives the other's use.
    struct Call {
        AParcel request;
        AParcel reply;
        std::mutex mutex;
        std::condition_variable finished;
        binder_status_t status = STATUS_OK;
        bool done = false;
    };

    AIBinder* const mTarget;
};

}  // namespace
}  // namespace binder_host

BINDER_API AIBinder* AIBinder_Host_newRemote(AIBinder* local) {
    if (local == nullptr) return nullptr;
    return new (std::nothrow) binder_host::HostRemoteBinder(local);
}
