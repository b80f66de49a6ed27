// Counts of platform objects alive in the process, kept for leak checks in tests.
#pragma once

#include <atomic>
#include <cstdint>

namespace binder_host {

struct LiveCounts {
    std::atomic<int64_t> parcels{0};
    std::atomic<int64_t> binders{0};
    std::atomic<int64_t> weakBinders{0};
    std::atomic<int64_t> statuses{0};
};

LiveCounts& liveCounts();

// Adds one to a count for the lifetime of the object that holds it.
template <std::atomic<int64_t> LiveCounts::*Count>
class LiveCounted {
public:
    LiveCounted() { (liveCounts().*Count).fetch_add(1, std::memory_order_relaxed); }
    LiveCounted(const LiveCounted&) : LiveCounted() {}
    // Assignment leaves the count alone: no object comes or goes.
    LiveCounted& operator=(const LiveCounted&) = default;
    ~LiveCounted() { (liveCounts().*Count).fetch_sub(1, std::memory_order_relaxed); }
};

}  // namespace binder_host
