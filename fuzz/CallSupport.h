// Shared by the targets for method calls: decoding a method's inputs on our own, and
// comparing statuses.
#pragma once

#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include "WireCodec.h"

namespace zq_fuzz {

// Reads the inputs in order with the library's codecs, stopping at the first failure.
template <typename Tuple>
binder_status_t readInputs(const AParcel* parcel, Tuple* inputs) {
    return std::apply(
        [parcel](auto&... input) {
            return ::aidl::vendor::orvex::hardware::zqfactoryinterface::untilFailure(
                [parcel](auto* target) {
                    return ::aidl::vendor::orvex::hardware::zqfactoryinterface::readValue(parcel,
                                                                                          target);
                },
                &input...);
        },
        *inputs);
}

inline bool sameStatus(const AStatus* a, const AStatus* b) {
    return AStatus_getExceptionCode(a) == AStatus_getExceptionCode(b) &&
           AStatus_getStatus(a) == AStatus_getStatus(b) &&
           AStatus_getServiceSpecificError(a) == AStatus_getServiceSpecificError(b) &&
           std::strcmp(AStatus_getMessage(a), AStatus_getMessage(b)) == 0;
}

inline std::string describe(const ::ndk::ScopedAStatus& status) {
    return status.get() == nullptr ? std::string("(no status)") : status.getDescription();
}

}  // namespace zq_fuzz
