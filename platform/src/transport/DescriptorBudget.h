// The file descriptors this process holds for its peers: those received with frames and not yet
// handed to a reader, and the duplicates kept for a backlog the peer has not read. Peers decide
// how many there are, so their number is bounded for the whole process, well short of its own
// limit: a connection whose descriptors would pass the bound is cut off, and the process keeps
// the rest of its descriptor table for its own work and for new connections.
#pragma once

#include <atomic>
#include <cstddef>

namespace binder_host {

class DescriptorBudget {
public:
    // Bounded at `bound` descriptors.
    explicit DescriptorBudget(size_t bound) : mFixedBound(bound) {}
    DescriptorBudget(const DescriptorBudget&) = delete;
    DescriptorBudget& operator=(const DescriptorBudget&) = delete;

    // The process's, shared by every connection: bounded at half of its soft RLIMIT_NOFILE, as
    // the limit stands at each take.
    static DescriptorBudget& forPeers();

    // Counts `count` more descriptors held; false, counting none, when that would pass the
    // bound.
    bool take(size_t count);
    void giveBack(size_t count) { mHeld.fetch_sub(count, std::memory_order_relaxed); }
    size_t held() const { return mHeld.load(std::memory_order_relaxed); }
    size_t bound() const;

private:
    DescriptorBudget() = default;

    // 0 for half the process's soft limit.
    const size_t mFixedBound = 0;
    std::atomic<size_t> mHeld{0};
};

}  // namespace binder_host
