// What one binder transaction carries, its request or its reply: at most 1 MiB of data, as on a
// device (android/binder_manager.h). No value the tool reads for a call needs more.
#pragma once

#include <cstddef>
#include <string>

namespace zqfactory {

constexpr size_t kMaxTransactionBytes = size_t{1024} * 1024;
// The arguments of one call written as JSON: hex doubles bytes, and "\u0001" takes six
// characters for one.
constexpr size_t kMaxArgumentsJsonBytes = 8 * kMaxTransactionBytes;

// "1048576 bytes (1 MiB)", for messages that name the limit.
inline std::string transactionLimitText() {
    return std::to_string(kMaxTransactionBytes) + " bytes (1 MiB)";
}

}  // namespace zqfactory
