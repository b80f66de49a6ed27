// The client side: turns each call into one binder transaction to a remote service.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/Export.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodList.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// A proxy adds nothing to the values it carries. When the service does not know a method and a
// fallback is registered, the fallback answers instead. Safe to use from many threads at once.
class ZQFACTORY_EXPORT BpZqFactoryInterface : public ::ndk::BpCInterface<IZqFactoryInterface> {
public:
    // Keeps a strong reference to the binder, so the remote object's handle stays valid for as
    // long as the proxy lives. Nothing in the signature can report a binder that is null or
    // belongs to another interface, so obtain proxies through IZqFactoryInterface::fromBinder,
    // which sorts those cases out first and hands back an empty reference. The constructor is
    // explicit so that a bare SpAIBinder never turns into a proxy by accident. A new proxy starts
    // with both caches unset: two proxies made for one remote each ask it for version and hash
    // once for themselves.
    explicit BpZqFactoryInterface(const ::ndk::SpAIBinder& binder);
    // Runs when the last shared_ptr to the proxy goes, and drops the proxy's hold on the binder
    // together with both cached answers; a proxy made later for the same service has to query
    // again. No call may still be running on the object at that point, since a hash query would be
    // holding cachedHashMutex while it is destroyed. Callers on several threads should therefore
    // each keep their own shared_ptr copy for the length of a call. The atomic and the mutex also
    // make the class impossible to copy, so a proxy is shared by reference, not duplicated.
    ~BpZqFactoryInterface() override;

    // The 53 methods, each one transaction.
    ZQFACTORY_METHODS(ZQFACTORY_OVERRIDE_DECLARATION)
    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* result) override;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* result) override;

private:
    // The remote's answers to the version queries, kept once one succeeds. -1 and "-1" mean
    // nothing is kept. The version is atomic because racing queries both store their answer.
    std::atomic<int32_t> cachedVersion{-1};
    // Read and written under cachedHashMutex, because a std::string, unlike the atomic version,
    // cannot be read while another thread assigns it. Say threads A and B both ask for the hash
    // first: A takes the lock, finds "-1", makes the transaction and stores the answer; B waits,
    // then finds something other than "-1" and returns it without a transaction. If A's call
    // fails, "-1" stays and B tries for itself. The marker cannot be mistaken for a hash of the
    // form this interface uses, which is 40 hexadecimal digits.
    std::string cachedHash = "-1";
    // Held across the whole hash query, transaction included, so racing queries make one call.
    std::mutex cachedHashMutex;
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
