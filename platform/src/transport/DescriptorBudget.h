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

// Descriptors counted against a budget for as long as something keeps them (a request waiting
// for its thread, say): given back when this ends.
class CountedDescriptors {
public:
    CountedDescriptors() = default;
    CountedDescriptors(DescriptorBudget* budget, size_t count) : mBudget(budget), mCount(count) {}
    ~CountedDescriptors() { giveBack(); }
    CountedDescriptors(CountedDescriptors&& other) noexcept
        : mBudget(other.mBudget), mCount(other.release()) {}
    CountedDescriptors& operator=(CountedDescriptors&& other) noexcept {
        if (this != &other) {
            giveBack();
            mBudget = other.mBudget;
            mCount = other.release();
        }
        return *this;
    }
    CountedDescriptors(const CountedDescriptors&) = delete;
    CountedDescriptors& operator=(const CountedDescriptors&) = delete;

    void giveBack() {
        if (mBudget != nullptr && mCount != 0) mBudget->giveBack(mCount);
        mCount = 0;
    }
    // Leaves the count to be given back by whoever takes it.
    size_t release() {
        const size_t count = mCount;
        mCount = 0;
        return count;
    }
    size_t count() const { return mCount; }
    DescriptorBudget* budget() const { return mBudget; }

private:
    DescriptorBudget* mBudget = nullptr;
    size_t mCount = 0;
};

}  // namespace binder_host
