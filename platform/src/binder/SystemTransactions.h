// Transaction codes the platform answers itself, outside the range of interface methods.
#pragma once

#include <android/binder_ibinder.h>

namespace binder_host {

constexpr transaction_code_t packChars(char a, char b, char c, char d) {
    return (static_cast<transaction_code_t>(a) << 24) | (static_cast<transaction_code_t>(b) << 16) |
           (static_cast<transaction_code_t>(c) << 8) | static_cast<transaction_code_t>(d);
}

// Empty request, empty reply.
constexpr transaction_code_t kPingTransaction = packChars('_', 'P', 'N', 'G');
// Empty request; the reply is the class descriptor as a string.
constexpr transaction_code_t kInterfaceTransaction = packChars('_', 'N', 'T', 'F');
// Request: the caller's descriptor, int32 count, then the argument strings. Reply: int32 the dump
// callback's status. The service writes to the caller's descriptor itself, so a dump of any
// length arrives whole, and the call ends when the dump does.
constexpr transaction_code_t kDumpTransaction = packChars('_', 'D', 'M', 'P');
// Request: the caller's input, output and error descriptors, int32 count, then the argument
// strings. Reply: int32 the shell command handler's status.
constexpr transaction_code_t kShellCommandTransaction = packChars('_', 'C', 'M', 'D');
// Empty request; the reply is the binder's extension as a strong binder (null when it has none).
constexpr transaction_code_t kExtensionTransaction = packChars('_', 'E', 'X', 'T');
// Empty request; the reply is int64 the owner's id for the binder, by which a third process that
// is handed it reaches it.
constexpr transaction_code_t kObjectIdTransaction = packChars('_', 'O', 'I', 'D');
// Sent to a peer process itself: the request is int64 an object id, the reply that object as a
// strong binder.
constexpr transaction_code_t kAcquireObjectTransaction = packChars('_', 'A', 'C', 'Q');
// Sent to a peer process itself: the request is a service's name as a string, the reply the
// service it publishes under that name as a strong binder. Lets a process reach all the
// services of another over one connection.
constexpr transaction_code_t kFindServiceTransaction = packChars('_', 'S', 'V', 'C');

}  // namespace binder_host
