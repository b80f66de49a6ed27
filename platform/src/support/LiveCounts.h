// Counts of platform objects alive in the process, kept for leak checks in tests.
//
// They change on every parcel and status made or released, so each thread counts in a slot of
// its own, written only by that thread and on a cache line of its own; the totals are summed
// over every slot when asked. A count can go negative in one slot (an object made on one thread
// and released on another); only the sum means anything.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "support/ThreadOwned.h"

namespace binder_host {

enum class LiveKind : size_t { kParcels, kBinders, kWeakBinders, kStatuses, kConnections };
constexpr size_t kLiveKinds = 5;

// On a cache line of its own, so that counting never contends with another thread.
struct alignas(64) LiveSlot {
    std::atomic<int64_t> counts[kLiveKinds] = {};
};

// Counts for threads that are ending or could not get a slot, shared by all of them.
void addLiveShared(LiveKind kind, int64_t delta);

// A slot freed by an ending thread keeps its counts (its objects may live on) and goes to the
// next thread that needs one.
inline void addLive(LiveKind kind, int64_t delta) {
    LiveSlot* slot = ThreadOwned<LiveSlot>::mine();
    if (slot == nullptr) {
        addLiveShared(kind, delta);
        return;
    }
    // Only this thread writes the slot, so a plain load and store suffice; readers see either
    // value whole.
    std::atomic<int64_t>& count = slot->counts[static_cast<size_t>(kind)];
    count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// The sum of a count over every slot.
int64_t liveTotal(LiveKind kind);

// Adds one to a count for the lifetime of the object that holds it.
template <LiveKind Kind>
class LiveCounted {
public:
    static constexpr LiveKind kLiveKind = Kind;

    LiveCounted() { addLive(Kind, 1); }
    LiveCounted(const LiveCounted&) : LiveCounted() {}
    // Assignment leaves the count alone: no object comes or goes.
    LiveCounted& operator=(const LiveCounted&) = default;
    ~LiveCounted() { addLive(Kind, -1); }
};

}  // namespace binder_host
