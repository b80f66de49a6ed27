/*
 * Calls made on a proxy leave through callRemote, which returns a status and whether a result was
 * read. The version and hash answers are kept in the proxy object, so later queries need no
 * transaction.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>

#include <tuple>

#include "ProxyCall.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

BpZqFactoryInterface::BpZqFactoryInterface(const ::ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}

BpZqFactoryInterface::~BpZqFactoryInterface() = default;

// Each method hands its inputs to the one call sequence; the code comes from the method list.
#define ZQFACTORY_PROXY_METHOD(name, parameters, inputs)                                           \
    ::ndk::ScopedAStatus BpZqFactoryInterface::name parameters {                                   \
        return callRemote<&IZqFactoryInterface::name>(*this, result, std::forward_as_tuple inputs) \
            .status;                                                                               \
    }
// The tuple holds references to the caller's arguments, so it must be used up within this one call
// expression.
ZQFACTORY_METHODS(ZQFACTORY_PROXY_METHOD)
#undef ZQFACTORY_PROXY_METHOD

// The version queries are answered from the cache once a service's answer has been read.
::ndk::ScopedAStatus BpZqFactoryInterface::getInterfaceVersion(int32_t* result) {
    // Relaxed order is enough because no other data depends on this number; threads that both see
    // -1 each ask the service.
    const int32_t cached = cachedVersion.load(std::memory_order_relaxed);
    if (cached != -1) {
        *result = cached;
        return ::ndk::ScopedAStatus::fromStatus(STATUS_OK);
    }
    ProxyCallOutcome outcome = callRemote<&IZqFactoryInterface::getInterfaceVersion>(*this, result);
    // Without a read result -1 stays, so the next query asks again.
    if (outcome.resultRead) cachedVersion.store(*result, std::memory_order_relaxed);
    // A member is not moved implicitly on return, and the status cannot be copied.
    return std::move(outcome.status);
}

::ndk::ScopedAStatus BpZqFactoryInterface::getInterfaceHash(std::string* result) {
    // Held across the remote call too, so concurrent first callers wait for one answer.
    std::lock_guard<std::mutex> lock(cachedHashMutex);
    if (cachedHash != "-1") {
        *result = cachedHash;
        return ::ndk::ScopedAStatus::fromStatus(STATUS_OK);
    }
    ProxyCallOutcome outcome = callRemote<&IZqFactoryInterface::getInterfaceHash>(*this, result);
    if (outcome.resultRead) cachedHash = *result;
    return std::move(outcome.status);
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
