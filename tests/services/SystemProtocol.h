// What the service-manager tests and their service program share.
#pragma once

#include <android/binder_ibinder.h>

namespace zq_test {

constexpr const char* kSystemDescriptor = "zq.test.System";
// Answers the caller's security context (a null string when the platform gives none) and the
// service's pid.
constexpr transaction_code_t kCallingSidCall = FIRST_CALL_TRANSACTION;
// Takes a binder and answers nothing.
constexpr transaction_code_t kTakeBinderCall = FIRST_CALL_TRANSACTION + 1;
// Answers a binder held to its process by local stability.
constexpr transaction_code_t kLocalBinderCall = FIRST_CALL_TRANSACTION + 2;
// Takes an int32 (a StabilityMark) and answers a new binder marked with it.
constexpr transaction_code_t kMarkedBinderCall = FIRST_CALL_TRANSACTION + 3;
enum StabilityMark : int32_t { kNoMark, kVendorMark, kSystemMark, kVintfMark };
// Takes a binder and keeps it until the next such call (a null lets go of it).
constexpr transaction_code_t kKeepBinderCall = FIRST_CALL_TRANSACTION + 4;

// The class of the service's binders, whose callback answers the codes above.
AIBinder_Class* systemClass();

}  // namespace zq_test
