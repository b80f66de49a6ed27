// Where the platform puts a service's socket, for tests that speak to it byte by byte.
#pragma once

#include <string>

namespace zq_test {

// The socket that serves `name` in the current runtime folder, or empty for a name that has
// none.
std::string socketPathOf(const std::string& name);

}  // namespace zq_test
