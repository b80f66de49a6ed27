// Every request made through operator new in a test executable, counted, and the largest one
// kept: linking this replaces the global operator new and delete of the whole executable and
// the libraries it loads.
#pragma once

#include <cstddef>
#include <functional>

namespace zq_test {

// How many requests `work` made.
size_t allocationsDuring(const std::function<void()>& work);
// How many of them the calling thread made: what other threads of the process do meanwhile
// (a binder thread, the platform's own) is left out.
size_t allocationsOnThisThreadDuring(const std::function<void()>& work);
// The largest single request `work` made; 0 when it made none.
size_t largestRequestDuring(const std::function<void()>& work);

}  // namespace zq_test
