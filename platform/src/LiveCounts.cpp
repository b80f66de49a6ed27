#include "LiveCounts.h"

#include <new>

#include <binder_host/test_support.h>

#include "Export.h"

namespace binder_host {
namespace {

// Every slot ever made, newest first. Slots are never freed: the list only grows, one slot per
// thread alive at the same time, so walking it needs no lock.
std::atomic<LiveSlot*> slots{nullptr};
LiveSlot sharedSlot;

// Set once this thread has given its slot up at its end; plain data, so it can still be read
// while the thread's other thread-local objects are destroyed.
thread_local bool threadSlotReleased BINDER_HOST_STATIC_TLS = false;

// Gives the slot up when the thread ends.
struct SlotRelease {
    LiveSlot* slot = nullptr;
    SlotRelease() = default;
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() {
        threadLiveSlot = nullptr;
        threadSlotReleased = true;
        // Releases the counts to the next owner.
        if (slot != nullptr) slot->owned.store(false, std::memory_order_release);
    }
};
thread_local SlotRelease threadSlotRelease BINDER_HOST_STATIC_TLS;

LiveSlot* takeFreeSlot() {
    for (LiveSlot* slot = slots.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next) {
        bool owned = false;
        if (!slot->owned.load(std::memory_order_relaxed) &&
            slot->owned.compare_exchange_strong(owned, true, std::memory_order_acquire)) {
            return slot;
        }
    }
    return nullptr;
}

}  // namespace

thread_local LiveSlot* threadLiveSlot BINDER_HOST_STATIC_TLS = nullptr;

LiveSlot* claimLiveSlot() {
    if (threadSlotReleased) return nullptr;
    LiveSlot* slot = takeFreeSlot();
    if (slot == nullptr) {
        slot = new (std::nothrow) LiveSlot();
        if (slot == nullptr) return nullptr;
        slot->owned.store(true, std::memory_order_relaxed);
        LiveSlot* head = slots.load(std::memory_order_relaxed);
        do {
            slot->next = head;
        } while (!slots.compare_exchange_weak(head, slot, std::memory_order_release,
                                              std::memory_order_relaxed));
    }
    threadSlotRelease.slot = slot;
    threadLiveSlot = slot;
    return slot;
}

void addLiveShared(LiveKind kind, int64_t delta) {
    // Several threads may write this slot, so the addition must be one atomic step.
    sharedSlot.counts[static_cast<size_t>(kind)].fetch_add(delta, std::memory_order_relaxed);
}

int64_t liveTotal(LiveKind kind) {
    const auto index = static_cast<size_t>(kind);
    int64_t total = sharedSlot.counts[index].load(std::memory_order_relaxed);
    for (LiveSlot* slot = slots.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next) {
        total += slot->counts[index].load(std::memory_order_relaxed);
    }
    return total;
}

}  // namespace binder_host

BINDER_API AHost_LiveCounts AHost_getLiveCounts(void) {
    using binder_host::LiveKind;
    using binder_host::liveTotal;
    return AHost_LiveCounts{liveTotal(LiveKind::kParcels), liveTotal(LiveKind::kBinders),
                            liveTotal(LiveKind::kWeakBinders), liveTotal(LiveKind::kStatuses)};
}
