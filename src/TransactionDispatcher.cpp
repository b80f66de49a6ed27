#include "TransactionDispatcher.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BnZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "ReusedInputs.h"
#include "WireCodec.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// Reads the inputs in order, over what an earlier call left in them; the first failure stops,
// and its code ends the call before the implementation is reached.
template <typename... Inputs>
binder_status_t readInputs(const AParcel* request, std::tuple<Inputs...>& inputs) {
    return std::apply(
        [request](auto&... input) {
            return untilFailure([request](auto* target) { return decodeReusing(request, target); },
                                &input...);
        },
        inputs);
}

// The status header, then the result only after an OK status.
template <typename Result>
binder_status_t writeReply(AParcel* reply, const ::ndk::ScopedAStatus& status,
                           const Result& result) {
    binder_status_t written = AParcel_writeStatusHeader(reply, status.get());
    if (written != STATUS_OK) return written;
    if (!AStatus_isOk(status.get())) return STATUS_OK;
    return writeValue(reply, result);
}

template <typename Inputs, typename Result, typename Call>
binder_status_t callAndReply(const Inputs& inputs, AParcel* reply, const Call& call) {
    // Whatever the implementation leaves here after an OK status is what goes out.
    Result result{};
    ::ndk::ScopedAStatus methodStatus =
        std::apply([&](const auto&... input) { return call(input..., &result); }, inputs);
    return writeReply(reply, methodStatus, result);
}

template <auto Method>
binder_status_t dispatchMethod(IZqFactoryInterface& implementation, const AParcel* request,
                               AParcel* reply) {
    using Shape = MethodShape<decltype(Method)>;
    using Inputs = typename Shape::Inputs;
    using Result = typename Shape::Result;
    auto call = [&implementation](const auto&... input) {
        return (implementation.*Method)(input...);
    };
    if constexpr (!kInputsHoldStorage<Inputs>) {
        Inputs inputs{};
        const binder_status_t status = readInputs(request, inputs);
        if (status != STATUS_OK) return status;
        return callAndReply<Inputs, Result>(inputs, reply, call);
    } else {
        typename ReusedInputs<Inputs>::Lease lease;
        Inputs* inputs = lease.inputs();
        if (inputs == nullptr) return STATUS_NO_MEMORY;
        const binder_status_t status = readInputs(request, *inputs);
        if (status != STATUS_OK) return status;
        lease.decoded(static_cast<size_t>(std::max(AParcel_getDataPosition(request), 0)));
        return callAndReply<Inputs, Result>(*inputs, reply, call);
    }
}

std::shared_ptr<BnZqFactoryInterface> implementationOf(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    auto* data = static_cast<::ndk::ICInterface::ICInterfaceData*>(AIBinder_getUserData(binder));
    if (data == nullptr) return nullptr;
    return std::static_pointer_cast<BnZqFactoryInterface>(data->interface);
}

}  // namespace

binder_status_t _aidl_vendor_orvex_hardware_zqfactoryinterface_IZqFactoryInterface_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    // Held for the whole call, so the object outlives it even if the service lets go meanwhile.
    const std::shared_ptr<BnZqFactoryInterface> implementation = implementationOf(binder);
    switch (code) {
#define ZQFACTORY_DISPATCH_CASE(name, ...)                                               \
    case IZqFactoryInterface::TRANSACTION_##name:                                        \
        /* A binder without an object cannot serve a method: refuse rather than call. */ \
        if (implementation == nullptr) return STATUS_DEAD_OBJECT;                        \
        return dispatchMethod<&IZqFactoryInterface::name>(*implementation, in, out);
        ZQFACTORY_METHODS(ZQFACTORY_DISPATCH_CASE)
#undef ZQFACTORY_DISPATCH_CASE
        case IZqFactoryInterface::TRANSACTION_getInterfaceVersion:
            return writeReply(out, ::ndk::ScopedAStatus(AStatus_newOk()),
                              IZqFactoryInterface::version);
        case IZqFactoryInterface::TRANSACTION_getInterfaceHash: {
            const std::string hash = IZqFactoryInterface::hash;
            return writeReply(out, ::ndk::ScopedAStatus(AStatus_newOk()), hash);
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
