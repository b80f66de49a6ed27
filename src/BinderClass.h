// The one binder class of the interface, defined when the library is loaded. Private.
#pragma once

#include <android/binder_ibinder.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// Null if the platform refused the definition.
extern AIBinder_Class* const binderClass;

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
