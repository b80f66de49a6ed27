#include "values/StatusNames.h"

#include <utility>

#include <android/binder_status.h>

namespace zqfactory {

std::string statusName(int32_t status) {
    static const std::pair<int32_t, const char*> kNames[] = {
        {STATUS_OK, "STATUS_OK"},
        {STATUS_UNKNOWN_ERROR, "STATUS_UNKNOWN_ERROR"},
        {STATUS_NO_MEMORY, "STATUS_NO_MEMORY"},
        {STATUS_INVALID_OPERATION, "STATUS_INVALID_OPERATION"},
        {STATUS_BAD_VALUE, "STATUS_BAD_VALUE"},
        {STATUS_BAD_TYPE, "STATUS_BAD_TYPE"},
        {STATUS_NAME_NOT_FOUND, "STATUS_NAME_NOT_FOUND"},
        {STATUS_PERMISSION_DENIED, "STATUS_PERMISSION_DENIED"},
        {STATUS_NO_INIT, "STATUS_NO_INIT"},
        {STATUS_ALREADY_EXISTS, "STATUS_ALREADY_EXISTS"},
        {STATUS_DEAD_OBJECT, "STATUS_DEAD_OBJECT"},
        {STATUS_FAILED_TRANSACTION, "STATUS_FAILED_TRANSACTION"},
        {STATUS_BAD_INDEX, "STATUS_BAD_INDEX"},
        {STATUS_NOT_ENOUGH_DATA, "STATUS_NOT_ENOUGH_DATA"},
        {STATUS_WOULD_BLOCK, "STATUS_WOULD_BLOCK"},
        {STATUS_TIMED_OUT, "STATUS_TIMED_OUT"},
        {STATUS_UNKNOWN_TRANSACTION, "STATUS_UNKNOWN_TRANSACTION"},
        {STATUS_FDS_NOT_ALLOWED, "STATUS_FDS_NOT_ALLOWED"},
        {STATUS_UNEXPECTED_NULL, "STATUS_UNEXPECTED_NULL"},
    };
    for (const auto& [code, name] : kNames) {
        if (code == status) return name;
    }
    return "status " + std::to_string(status);
}

const std::vector<std::pair<std::string, binder_exception_t>>& namedExceptions() {
    static const std::vector<std::pair<std::string, binder_exception_t>> names = {
        {"EX_SECURITY", EX_SECURITY},
        {"EX_BAD_PARCELABLE", EX_BAD_PARCELABLE},
        {"EX_ILLEGAL_ARGUMENT", EX_ILLEGAL_ARGUMENT},
        {"EX_NULL_POINTER", EX_NULL_POINTER},
        {"EX_ILLEGAL_STATE", EX_ILLEGAL_STATE},
        {"EX_NETWORK_MAIN_THREAD", EX_NETWORK_MAIN_THREAD},
        {"EX_UNSUPPORTED_OPERATION", EX_UNSUPPORTED_OPERATION},
        {"EX_PARCELABLE", EX_PARCELABLE},
        {"EX_TRANSACTION_FAILED", EX_TRANSACTION_FAILED},
    };
    return names;
}

std::string exceptionName(binder_exception_t exception) {
    if (exception == EX_SERVICE_SPECIFIC) return "EX_SERVICE_SPECIFIC";
    for (const auto& [name, code] : namedExceptions()) {
        if (code == exception) return name;
    }
    return "unknown";
}

}  // namespace zqfactory
