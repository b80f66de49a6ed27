// Binder status codes by the names people look up, rather than as bare numbers.
#pragma once

#include <cstdint>
#include <string>

namespace zqfactory {

// "STATUS_DEAD_OBJECT" for -32; a code without a name is "status N".
std::string statusName(int32_t status);

}  // namespace zqfactory
