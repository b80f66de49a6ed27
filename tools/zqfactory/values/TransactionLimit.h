// What one binder transaction carries, its request or its reply: at most the process's transaction
// buffer, 1 MiB less 8 KiB as on a device. No value the tool reads for a call needs more.
#pragma once

#include <cstddef>
#include <string>

namespace zqfactory {

constexpr size_t kMaxTransactionBytes = size_t{1024} * 1024 - size_t{8} * 1024;
// The arguments of one call written as JSON: hex doubles bytes, and "\u0001" takes six
// characters for one.
constexpr size_t kMaxArgumentsJsonBytes = 8 * kMaxTransactionBytes;

// "1040384 bytes (1 MiB less 8 KiB)", for messages that name the limit.
inline std::string transactionLimitText() {
    return std::to_string(kMaxTransactionBytes) + " bytes (1 MiB less 8 KiB)";
}

}  // namespace zqfactory
