#include "cli/Report.h"

#include <unistd.h>

#include <cstdio>

#include "values/StatusNames.h"

namespace zqfactory {

Failure usageFailure(std::string message) {
    return Failure{FailureKind::kUsage, STATUS_BAD_VALUE, EX_NONE, 0, std::move(message)};
}

Failure unreachableFailure(int32_t status, std::string message) {
    return Failure{FailureKind::kUnreachable, status, EX_TRANSACTION_FAILED, 0, std::move(message)};
}

Failure timeoutFailure(std::string message) {
    return Failure{FailureKind::kTimeout, STATUS_TIMED_OUT, EX_TRANSACTION_FAILED, 0,
                   std::move(message)};
}

Failure statusFailure(const ::ndk::ScopedAStatus& status) {
    const bool failed = status.getExceptionCode() == EX_TRANSACTION_FAILED;
    const bool gone = failed && status.getStatus() == STATUS_DEAD_OBJECT;
    std::string message = status.getDescription();
    if (failed) {
        // A transaction's status by its name: STATUS_DEAD_OBJECT says more than "status -32".
        const std::string number = "status " + std::to_string(status.getStatus());
        const size_t at = message.find(number);
        if (at != std::string::npos) {
            message.replace(
                at, number.size(),
                statusName(status.getStatus()) + " (" + std::to_string(status.getStatus()) + ")");
        }
    }
    if (gone) {
        message = "the service died or closed the connection (" + statusName(STATUS_DEAD_OBJECT) +
                  (status.getMessage()[0] != '\0' ? std::string(": ") + status.getMessage() : "") +
                  "); see the service's own output for why, and whether it is still running "
                  "(zqfactory list)";
    }
    return Failure{gone ? FailureKind::kUnreachable : FailureKind::kServiceError,
                   status.getStatus(), status.getExceptionCode(), status.getServiceSpecificError(),
                   message};
}

int exitStatusFor(FailureKind kind) {
    switch (kind) {
        case FailureKind::kUsage:
            return kExitUsage;
        case FailureKind::kServiceError:
            return kExitServiceError;
        case FailureKind::kUnreachable:
            return kExitUnreachable;
        case FailureKind::kTimeout:
            return kExitTimeout;
        case FailureKind::kRequestTooLarge:
            return kExitRequestTooLarge;
    }
    return kExitServiceError;
}

Json failureJson(const Failure& failure) {
    static const char* const kNames[] = {"usage", "service error", "unreachable", "timeout",
                                         "too large"};
    return Json{{"kind", kNames[static_cast<int>(failure.kind)]},
                {"status", failure.status},
                {"exception", failure.exception},
                {"serviceSpecific", failure.serviceSpecific},
                {"message", failure.message}};
}

void Report::printJson(const Json& document) {
    // Every string put into a document is valid UTF-8 by construction (LosslessText.h);
    // replacing keeps a slip from ending the program with an exception instead of an answer.
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Report::fail(const Failure& failure, Json context, const std::string& hint) const {
    if (mJson) {
        Json document = {{"ok", false}};
        for (auto& item : context.items()) document[item.key()] = item.value();
        document["error"] = failureJson(failure);
        printJson(document);
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "zqfactory: %s\n%s", failure.message.c_str(),
                     hint.empty() ? "" : (hint + "\n").c_str());
    }
    return exitStatusFor(failure.kind);
}

void exitNow(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace zqfactory
