// Binder status codes by the names people look up, rather than as bare numbers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_status.h>

namespace zqfactory {

// "STATUS_DEAD_OBJECT" for -32; a code without a name is "status N".
std::string statusName(int32_t status);

// The exceptions a scenario answers by name, in the order they are listed to a user; a
// service-specific error is not among them (a scenario gives it as an error code).
const std::vector<std::pair<std::string, binder_exception_t>>& namedExceptions();

// "EX_ILLEGAL_STATE" for -5, "EX_SERVICE_SPECIFIC" for -8; "unknown" for a code without a name.
std::string exceptionName(binder_exception_t exception);

}  // namespace zqfactory
