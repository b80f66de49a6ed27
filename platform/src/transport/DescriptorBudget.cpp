/*
 * Counts descriptors without a lock: take() adds to the count only if the sum stays within
 * bound().
 */
#include "transport/DescriptorBudget.h"

#include <sys/resource.h>

#include <limits>

namespace binder_host {

DescriptorBudget& DescriptorBudget::forPeers() {
    // Never destroyed: connections may end during exit.
    static auto* const instance = new DescriptorBudget();
    return *instance;
}

size_t DescriptorBudget::bound() const {
    if (mFixedBound != 0) return mFixedBound;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur / 2 > std::numeric_limits<size_t>::max()) {
        return std::numeric_limits<size_t>::max();
    }
    return static_cast<size_t>(limit.rlim_cur / 2);
}

bool DescriptorBudget::take(size_t count) {
    const size_t most = bound();
    size_t held = mHeld.load(std::memory_order_relaxed);
    do {
        // Subtracting avoids overflow: with most 512 and held 510, 2 more fit and 3 do not. A
        // failed exchange reloads held, so the check runs again on the fresh count.
        if (count > most || held > most - count) return false;
    } while (!mHeld.compare_exchange_weak(held, held + count, std::memory_order_relaxed));
    return true;
}

}  // namespace binder_host
