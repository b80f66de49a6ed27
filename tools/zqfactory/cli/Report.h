// What the tool prints and how it exits. Under --json, standard output is exactly one JSON
// document (one line), failures included, and nothing goes to standard error; otherwise
// results go to standard output as short text and failures to standard error.
#pragma once

#include <cstdint>
#include <string>

#include <android/binder_auto_utils.h>

#include "values/Json.h"

namespace zqfactory {

// Exit statuses, distinct per kind of failure.
constexpr int kExitOk = 0;
constexpr int kExitServiceError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;
constexpr int kExitTimeout = 4;
// The simulator's store is damaged, in use by another process, from a newer release or not
// writable.
constexpr int kExitStore = 5;
// (6 is ctl verify's: the journal holds other calls than expected.)
// The request is larger than one transaction carries: nothing was sent.
constexpr int kExitRequestTooLarge = 7;

enum class FailureKind { kUsage, kServiceError, kUnreachable, kTimeout, kRequestTooLarge };

struct Failure {
    FailureKind kind;
    // The binder status's codes; a usage failure carries STATUS_BAD_VALUE, a timeout
    // STATUS_TIMED_OUT, as a transport failure would.
    int32_t status;
    int32_t exception;
    int32_t serviceSpecific;
    std::string message;
};

Failure usageFailure(std::string message);
Failure unreachableFailure(int32_t status, std::string message);
Failure timeoutFailure(std::string message);
// A call's failed status: the service's answer, or unreachable when the service is gone.
Failure statusFailure(const ::ndk::ScopedAStatus& status);

int exitStatusFor(FailureKind kind);
// {"kind", "status", "exception", "serviceSpecific", "message"}
Json failureJson(const Failure& failure);

class Report {
public:
    explicit Report(bool json) : mJson(json) {}
    bool json() const { return mJson; }

    // One JSON document on its own line, flushed so that a reader sees it at once.
    static void printJson(const Json& document);
    // Prints the failure (under --json as {"ok": false, ...context, "error": {...}}) and
    // returns its exit status. `hint` follows the message in text only.
    int fail(const Failure& failure, Json context = Json::object(),
             const std::string& hint = "") const;

private:
    bool mJson;
};

// Leaves at once, without running destructors: used when a call is still blocked on another
// thread, which nothing can cancel safely.
[[noreturn]] void exitNow(int status);

}  // namespace zqfactory
