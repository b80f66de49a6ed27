// What the pool tests and their service program share.
#pragma once

#include <cstddef>

#include <android/binder_ibinder.h>

namespace zq_test {

constexpr const char* kPoolDescriptor = "zq.test.Pool";
// Waits for one byte of the gate, then answers the order it came in (counted from 1) and the
// most calls the service ran at once so far.
constexpr transaction_code_t kHeldCall = FIRST_CALL_TRANSACTION;
// Answers at once.
constexpr transaction_code_t kQuickCall = FIRST_CALL_TRANSACTION + 1;

// What a client process sends with its held call.
constexpr size_t kClientPayload = 1000;

}  // namespace zq_test
