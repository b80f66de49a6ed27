// The span that a write by one CPU takes from the caches of the others: counters that every
// transaction writes sit on one of their own, away from what other threads only read.
#pragma once

#include <cstddef>

namespace binder_host {

constexpr size_t kCacheLine = 64;

}  // namespace binder_host
