// The platform's binders: one strong count, weak links, a class, and a way to deliver a
// transaction. Local binders run the class's callbacks; remote ones carry bytes elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <android/binder_ibinder.h>

#include "support/LiveCounts.h"
#include "support/Mutex.h"

struct AIBinder_Class {
    std::string descriptor;
    // The descriptor as the string item that starts each request; empty when the descriptor is
    // not valid UTF-8, which no request can then carry.
    std::string interfaceToken;
    AIBinder_Class_onCreate onCreate = nullptr;
    AIBinder_Class_onDestroy onDestroy = nullptr;
    AIBinder_Class_onTransact onTransact = nullptr;
    AIBinder_onDump onDump = nullptr;
    AIBinder_handleShellCommand handleShellCommand = nullptr;
    bool writesInterfaceToken = true;
    const char** functionNames = nullptr;
    size_t functionNameCount = 0;
};

namespace binder_host {

class SocketBinder;

// How far a binder may travel (binder_stability.h). The host is one partition: only kLocal
// keeps a binder in its process.
enum class Stability : uint8_t {
    kUnmarked,
    kLocal,
    kVendor,
    kSystem,
    kVintf,
};

// Whether the parcel carries a binder that local stability keeps in this process.
bool carriesProcessLocalBinder(const AParcel& parcel);

// Whether a transaction with `code` and `flags` may go to another process's binder of
// `stability`, as a device checks it before it sends one: a call of the interface's own codes
// needs a binder of the calling partition (of the vendor's, with FLAG_PRIVATE_VENDOR); the
// platform's own transactions go to any.
bool stableEnoughFor(Stability stability, transaction_code_t code, binder_flags_t flags);

// Shared by a binder and its weak references; cleared under the mutex when the binder dies, so
// that promotion either wins a strong reference or sees the binder gone.
struct WeakLink {
    explicit WeakLink(AIBinder* target) : binder(target) {}
    binder_host::Mutex mutex;
    AIBinder* binder GUARDED_BY(mutex);
};

}  // namespace binder_host

struct AIBinder_Weak : binder_host::LiveCounted<binder_host::LiveKind::kWeakBinders> {
    std::shared_ptr<binder_host::WeakLink> link;
    // The identity of the object the binder stands for (see AIBinder::identity). Held, so that
    // no other object can take its address while this reference is compared.
    std::shared_ptr<const binder_host::WeakLink> identity;
};

struct AIBinder : binder_host::LiveCounted<binder_host::LiveKind::kBinders> {
    AIBinder();
    AIBinder(const AIBinder&) = delete;
    AIBinder& operator=(const AIBinder&) = delete;
    virtual ~AIBinder();

    virtual bool isRemote() const = 0;
    virtual bool isAlive() const = 0;
    virtual void* userData() const = 0;
    // The descriptor of the object behind the binder, empty when it cannot be learnt.
    virtual std::string targetDescriptor() const = 0;
    virtual bool associateClass(const AIBinder_Class* clazz) = 0;
    // Delivers a request that is positioned at 0 and fills the reply.
    virtual binder_status_t deliver(transaction_code_t code, AParcel* request, AParcel* reply,
                                    binder_flags_t flags) = 0;
    virtual binder_status_t dump(int fd, const char** args, uint32_t numArgs) = 0;
    // Runs the class's shell command handler of the object behind the binder.
    virtual binder_status_t shellCommand(int in, int out, int err, const char** args,
                                         uint32_t numArgs) = 0;
    virtual binder_status_t ping() = 0;
    // What AIBinder_lt orders by: one value for every binder that stands for the same object.
    // A binder's weak link lives as long as the binder or any weak reference to it, so the
    // value is never reused while anyone can compare it.
    virtual std::shared_ptr<const binder_host::WeakLink> identity() const { return weakLink; }
    // Whether parcels with file descriptors can travel through this binder.
    virtual bool carriesDescriptors() const { return false; }
    // The binder's extension as a new strong reference, or null. By default it is asked for as
    // a transaction, which is how any binder of another process answers.
    virtual binder_status_t getExtension(AIBinder** ext);
    // Only a local binder carries an extension of its own.
    virtual bool setExtension(AIBinder* /*ext*/) { return false; }
    // Only a binder of another process can die.
    virtual binder_status_t linkToDeath(AIBinder_DeathRecipient* /*recipient*/, void* /*cookie*/) {
        return STATUS_INVALID_OPERATION;
    }
    virtual binder_status_t unlinkToDeath(AIBinder_DeathRecipient* /*recipient*/,
                                          void* /*cookie*/) {
        return STATUS_INVALID_OPERATION;
    }

    // The binder of another process reached through a connection, or null.
    virtual binder_host::SocketBinder* asSocketBinder() { return nullptr; }

    // Takes one more strong reference unless the count already reached 0: such a binder is
    // being destroyed and is never revived.
    bool tryIncStrong() {
        int32_t count = strong.load(std::memory_order_relaxed);
        while (count > 0) {
            if (strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
                return true;
            }
        }
        return false;
    }

    std::atomic<int32_t> strong{1};
    const std::shared_ptr<binder_host::WeakLink> weakLink;
    std::atomic<const AIBinder_Class*> clazz{nullptr};
    std::atomic<binder_host::Stability> stability{binder_host::Stability::kUnmarked};
    // Sent to another process once (or published): what must be set before is fixed from then.
    std::atomic<bool> sentOut{false};
    // What transactions on the binder ask for (binder_ibinder_platform.h).
    std::atomic<bool> requestingSid{false};
    std::atomic<bool> inheritRt{false};
    std::atomic<int32_t> minSchedulerPolicy{0};
    std::atomic<int32_t> minSchedulerPriority{0};
    // The id by which other processes name this binder, once one has been given (OwnedObjects).
    std::atomic<uint64_t> ownedId{0};
    // Strong references held for other processes, one per connection whose peer holds the
    // binder (binder_host::holdForPeer): the clients a lazy service counts.
    std::atomic<int32_t> peerHolds{0};

    // Test support.
    std::atomic<binder_status_t> prepareFailure{STATUS_OK};
    std::atomic<binder_status_t> transactFailure{STATUS_OK};
    std::atomic<int32_t> requestWriteLimit{-1};
    std::atomic<int64_t> transactionsDelivered{0};
    // The last delivered code in the high half, its flags in the low half.
    std::atomic<uint64_t> lastTransaction{0};
};

namespace binder_host {

// A strong reference taken for a connection whose peer now holds the binder, and its release.
// A device's driver counts a node's references by process in the same way, and its service
// manager tells a lazy service from them when its last client has gone.
inline void holdForPeer(AIBinder* binder) {
    binder->peerHolds.fetch_add(1, std::memory_order_relaxed);
    AIBinder_incStrong(binder);
}

inline void releaseForPeer(AIBinder* binder) {
    if (binder == nullptr) return;
    binder->peerHolds.fetch_sub(1, std::memory_order_relaxed);
    AIBinder_decStrong(binder);
}

// A binder of this process: its class's callbacks serve it, and its user data is what the
// create callback made.
class LocalBinder final : public AIBinder {
public:
    LocalBinder(const AIBinder_Class* clazz, void* userData);
    ~LocalBinder() override;

    bool isRemote() const override { return false; }
    bool isAlive() const override { return true; }
    void* userData() const override { return mUserData; }
    std::string targetDescriptor() const override { return mClass->descriptor; }
    bool associateClass(const AIBinder_Class* clazz) override;
    binder_status_t deliver(transaction_code_t code, AParcel* request, AParcel* reply,
                            binder_flags_t flags) override;
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    binder_status_t shellCommand(int in, int out, int err, const char** args,
                                 uint32_t numArgs) override;
    binder_status_t ping() override { return STATUS_OK; }
    bool carriesDescriptors() const override { return true; }
    binder_status_t getExtension(AIBinder** ext) override;
    bool setExtension(AIBinder* ext) override;

private:
    binder_status_t dumpForPeer(const AParcel* request, AParcel* reply);
    binder_status_t shellCommandForPeer(const AParcel* request, AParcel* reply);

    const AIBinder_Class* const mClass;
    void* const mUserData;
    Mutex mExtensionMutex;
    // One strong reference, released with this binder.
    AIBinder* mExtension GUARDED_BY(mExtensionMutex) = nullptr;
};

}  // namespace binder_host
