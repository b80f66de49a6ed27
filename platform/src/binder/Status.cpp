/*
 * Makes, reads and releases the status objects that carry a call's outcome. The constructors end
 * in makeStatus, which fills a blank object from newStatus; AStatus_delete blanks a released one
 * and offers it to a small bin, from which newStatus takes first. What the code field means
 * depends on the exception, so each getter checks the exception before it returns the code.
 */
#include "binder/Status.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "support/RecycleBin.h"
#include "support/SymbolAttributes.h"

namespace {

// Every method returns a status and every reply carries one, so a thread that calls or serves
// makes and releases them in turn.
using StatusBin = binder_host::RecycleBin<AStatus, 4>;
// A long message's storage is given back rather than kept.
constexpr size_t kKeptMessageCapacity = 256;

AStatus* makeStatus(binder_exception_t exception, int32_t code, const char* message) {
    // A status from here is already OK, with code 0 and no message, so a null message needs no
    // clearing below.
    AStatus* status = binder_host::newStatus();
    if (status == nullptr) return nullptr;
    status->exception = exception;
    status->code = code;
    if (message != nullptr) {
        // Copying the text may throw, and callers of this C interface expect null instead.
        try {
            status->message = message;
        } catch (const std::bad_alloc&) {
            AStatus_delete(status);
            return nullptr;
        }
    }
    return status;
}

const char* exceptionName(binder_exception_t exception) {
    switch (exception) {
        case EX_NONE:
            return "EX_NONE";
        case EX_SECURITY:
            return "EX_SECURITY";
        case EX_BAD_PARCELABLE:
            return "EX_BAD_PARCELABLE";
        case EX_ILLEGAL_ARGUMENT:
            return "EX_ILLEGAL_ARGUMENT";
        case EX_NULL_POINTER:
            return "EX_NULL_POINTER";
        case EX_ILLEGAL_STATE:
            return "EX_ILLEGAL_STATE";
        case EX_NETWORK_MAIN_THREAD:
            return "EX_NETWORK_MAIN_THREAD";
        case EX_UNSUPPORTED_OPERATION:
            return "EX_UNSUPPORTED_OPERATION";
        case EX_SERVICE_SPECIFIC:
            return "EX_SERVICE_SPECIFIC";
        case EX_PARCELABLE:
            return "EX_PARCELABLE";
        case EX_TRANSACTION_FAILED:
            return "EX_TRANSACTION_FAILED";
        default:
            return "unknown exception";
    }
}

}  // namespace

BINDER_API AStatus* AStatus_newOk(void) { return makeStatus(EX_NONE, 0, nullptr); }

BINDER_API AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception,
                                                         const char* message) {
    // Any message is dropped here: an OK status carries none.
    if (exception == EX_NONE) return AStatus_newOk();
    // A transaction failure without a code would read back as success from getStatus.
    int32_t code = exception == EX_TRANSACTION_FAILED ? STATUS_FAILED_TRANSACTION : 0;
    return makeStatus(exception, code, message);
}

BINDER_API AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    return AStatus_fromExceptionCodeWithMessage(exception, nullptr);
}

BINDER_API AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                                const char* message) {
    // A code of 0 is still an error, since the exception decides whether a status is OK.
    return makeStatus(EX_SERVICE_SPECIFIC, serviceSpecific, message);
}

BINDER_API AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    return AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, nullptr);
}

BINDER_API AStatus* AStatus_fromStatus(binder_status_t status) {
    // STATUS_OK must not become a failed transaction with a success code. Any other value comes
    // back unchanged from AStatus_getStatus.
    if (status == STATUS_OK) return AStatus_newOk();
    return makeStatus(EX_TRANSACTION_FAILED, status, nullptr);
}

BINDER_API bool AStatus_isOk(const AStatus* status) {
    // A null status is not OK, although AStatus_getExceptionCode gives EX_NONE for it.
    return status != nullptr && status->exception == EX_NONE;
}

BINDER_API binder_exception_t AStatus_getExceptionCode(const AStatus* status) {
    return status != nullptr ? status->exception : EX_NONE;
}

BINDER_API int32_t AStatus_getServiceSpecificError(const AStatus* status) {
    // The code is shared with failed transactions, so it is given out only for its own exception.
    // A result of 0 can also be a service's real code.
    return status != nullptr && status->exception == EX_SERVICE_SPECIFIC ? status->code : 0;
}

BINDER_API binder_status_t AStatus_getStatus(const AStatus* status) {
    // Other exceptions read as STATUS_OK here: an EX_SECURITY status is not OK, yet has no
    // transaction status to report.
    return status != nullptr && status->exception == EX_TRANSACTION_FAILED ? status->code
                                                                           : STATUS_OK;
}

BINDER_API const char* AStatus_getMessage(const AStatus* status) {
    // The text belongs to the status and goes with it; the caller must not free it.
    return status != nullptr ? status->message.c_str() : "";
}

// Builds name, number, code and message in turn: service-specific error 7 with message "busy"
// gives "EX_SERVICE_SPECIFIC (-8): service-specific error 7: busy". The caller owns the result and
// releases it with AStatus_deleteDescription.
BINDER_API const char* AStatus_getDescription(const AStatus* status) {
    std::string text;
    if (status == nullptr) {
        text = "no status";
    } else if (status->exception == EX_NONE) {
        text = "OK";
    } else {
        text = std::string(exceptionName(status->exception)) + " (" +
               std::to_string(status->exception) + ")";
        if (status->exception == EX_SERVICE_SPECIFIC) {
            text += ": service-specific error " + std::to_string(status->code);
        } else if (status->exception == EX_TRANSACTION_FAILED) {
            text += ": status " + std::to_string(status->code);
        }
        if (!status->message.empty()) text += ": " + status->message;
    }
    // One byte more than the text, for the closing zero. Null when there is no memory for the
    // copy.
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The array form matches the new[] in AStatus_getDescription.
BINDER_API void AStatus_deleteDescription(const char* description) { delete[] description; }

namespace binder_host {

AStatus* newStatus() {
    // A kept status was blanked before it went into the bin, so it can be handed out as it is.
    if (AStatus* kept = StatusBin::take()) return kept;
    return new (std::nothrow) AStatus();
}

}  // namespace binder_host

BINDER_API void AStatus_delete(AStatus* status) {
    if (status == nullptr) return;
    // Capacity is tested rather than length, because clear() below keeps the storage: a status
    // that held 300 characters is freed even if its text is short now.
    if (status->message.capacity() <= kKeptMessageCapacity) {
        status->exception = EX_NONE;
        status->code = 0;
        status->message.clear();
        // Once kept, the status belongs to the bin and must not be touched. When the bin does not
        // take it, it is deleted below.
        if (StatusBin::keep(status)) return;
    }
    delete status;
}
