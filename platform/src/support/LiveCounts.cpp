/*
 * Sums the per-thread slots and one shared slot into process totals, which the exported C function
 * returns together.
 */
#include "support/LiveCounts.h"

#include <binder_host/test_support.h>

#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {

LiveSlot sharedSlot;

}  // namespace

void addLiveShared(LiveKind kind, int64_t delta) {
    // Several threads may write this slot, so a separate load and store could lose a count.
    sharedSlot.counts[static_cast<size_t>(kind)].fetch_add(delta, std::memory_order_relaxed);
}

int64_t liveTotal(LiveKind kind) {
    const auto index = static_cast<size_t>(kind);
    int64_t total = sharedSlot.counts[index].load(std::memory_order_relaxed);
    // Ended threads' slots count too: an object made there (+1) and released elsewhere (-1) sums
    // to 0.
    ThreadOwned<LiveSlot>::forEach(
        [&](const LiveSlot& slot) { total += slot.counts[index].load(std::memory_order_relaxed); });
    return total;
}

}  // namespace binder_host

BINDER_API AHost_LiveCounts AHost_getLiveCounts(void) {
    using binder_host::LiveKind;
    using binder_host::liveTotal;
    // Each total takes its own walk, so they may reflect different moments while other threads
    // run.
    return AHost_LiveCounts{liveTotal(LiveKind::kParcels), liveTotal(LiveKind::kBinders),
                            liveTotal(LiveKind::kWeakBinders), liveTotal(LiveKind::kStatuses),
                            liveTotal(LiveKind::kConnections)};
}
