// The one call sequence of the proxy, generic over every method's inputs and result.
#pragma once

#include <tuple>
#include <utility>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "CallFlags.h"
#include "WireCodec.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

struct ProxyCallOutcome {
    ::ndk::ScopedAStatus status;
    // True only when the service's result was read into the caller's result: a fallback's
    // answer or any failure leaves it false, so caches never keep those.
    bool resultRead = false;
};

template <typename Inputs>
binder_status_t writeInputs(AParcel* request, const Inputs& inputs) {
    return std::apply(
        [request](const auto&... input) {
            return untilFailure([request](const auto& one) { return writeValue(request, one); },
                                input...);
        },
        inputs);
}

// Prepare, write the inputs, transact, then read the status header and (only after an OK
// status) the result. A service that does not know the code is answered by the fallback when
// one is registered. Every failure becomes a status made from its code, except the service's
// own error status, which the caller gets exactly as sent; the result is then left untouched.
// The inputs come as a tuple of references to the caller's arguments.
template <auto Method, typename Result, typename Inputs = std::tuple<>>
ProxyCallOutcome callRemote(IZqFactoryInterface& proxy, Result* result,
                            const Inputs& inputs = Inputs()) {
    ProxyCallOutcome outcome;
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    binder_status_t status = STATUS_OK;
    bool transacted = false;
    {
        // One strong reference to the held binder covers both platform calls, and is dropped
        // before a fallback runs.
        const ::ndk::SpAIBinder binder = proxy.asBinder();
        status = AIBinder_prepareTransaction(binder.get(), request.getR());
        if (status == STATUS_OK) status = writeInputs(request.get(), inputs);
        if (status == STATUS_OK) {
            status = AIBinder_transact(binder.get(), MethodCode<Method>::value, request.getR(),
                                       reply.getR(), kCallFlags);
            transacted = true;
        }
    }
    if (transacted && status == STATUS_UNKNOWN_TRANSACTION) {
        // A reference of the call's own: the registry may be given another fallback while this
        // one runs, and the object must outlive its own method. One atomic increment, and only
        // on this path; the registry itself stays lock-free.
        const std::shared_ptr<IZqFactoryInterface> fallback = IZqFactoryInterface::getDefaultImpl();
        if (fallback != nullptr) {
            outcome.status = std::apply(
                [&](const auto&... input) { return (fallback.get()->*Method)(input..., result); },
                inputs);
            return outcome;
        }
    }
    if (status == STATUS_OK) status = AParcel_readStatusHeader(reply.get(), outcome.status.getR());
    if (status == STATUS_OK) {
        if (!AStatus_isOk(outcome.status.get())) return outcome;
        status = readValue(reply.get(), result);
        if (status == STATUS_OK) {
            // The OK status just read is already a new handle of the caller's own: nothing is
            // gained by making another.
            outcome.resultRead = true;
            return outcome;
        }
    }
    outcome.status = ::ndk::ScopedAStatus::fromStatus(status);
    return outcome;
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
