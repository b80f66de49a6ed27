// A binder of another process, reached through a connection by the handle the peer gave it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "binder/Binder.h"
#include "binder/DeathRecipient.h"
#include "support/Mutex.h"
#include "transport/PeerLink.h"
#include "transport/TransportFrame.h"

namespace binder_host {

class SocketBinder final : public AIBinder {
public:
    // `owner` keeps the link alive as long as the binder is.
    SocketBinder(std::shared_ptr<void> owner, PeerLink* link, uint32_t handle);
    ~SocketBinder() override;

    bool isRemote() const override { return true; }
    bool isAlive() const override;
    void* userData() const override { return nullptr; }
    std::string targetDescriptor() const override;
    bool associateClass(const AIBinder_Class* clazz) override;
    binder_status_t deliver(transaction_code_t code, AParcel* request, AParcel* reply,
                            binder_flags_t flags) override;
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    binder_status_t shellCommand(int in, int out, int err, const char** args,
                                 uint32_t numArgs) override;
    binder_status_t ping() override;
    bool carriesDescriptors() const override { return true; }
    binder_status_t linkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) override;
    binder_status_t unlinkToDeath(AIBinder_DeathRecipient* recipient, void* cookie) override;

    SocketBinder* asSocketBinder() override { return this; }

    uint32_t handle() const { return mHandle; }
    const PeerLink* link() const { return mLink; }
    // What a request for this binder writes large data into.
    const std::shared_ptr<OutgoingRegions>& outgoingRegions() const;
    // Fills in the owner's pid and id for the object, asking the owner the first time; false
    // when it cannot be learnt.
    bool ownerReference(FrameObject* owner);
    // The owner's id for the object, learnt as it was reached by it.
    void learnObjectId(uint64_t id);
    // Runs the death recipients, once.
    void died();

private:
    // Sends a dump or shell command request and returns the status its reply carries.
    binder_status_t commandStatus(transaction_code_t code, const AParcel& request);

    const std::shared_ptr<void> mOwner;
    PeerLink* const mLink;
    const uint32_t mHandle;
    mutable Mutex mMutex;
    mutable std::string mDescriptor GUARDED_BY(mMutex);
    mutable bool mDescriptorKnown GUARDED_BY(mMutex) = false;
    std::vector<std::shared_ptr<DeathLink>> mDeathLinks GUARDED_BY(mMutex);
    bool mDied GUARDED_BY(mMutex) = false;
    uint64_t mObjectId GUARDED_BY(mMutex) = 0;
};

}  // namespace binder_host
