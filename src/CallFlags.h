// The flags every call of the proxy carries.
#pragma once

#include <android/binder_ibinder.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// Every call carries the vendor-private flag; none is one-way.
constexpr binder_flags_t kCallFlags = FLAG_PRIVATE_VENDOR;

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
