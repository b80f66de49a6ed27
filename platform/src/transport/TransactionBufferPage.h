// The counters of a process's transaction buffer, laid out in shared memory: the process maps
// them, and so does each peer that sends it transactions, which takes a request's place in the
// buffer before it sends the request. A transaction that does not fit then fails in its sender
// at once, as on a device, even while the receiver runs nothing (stopped, or every binder thread
// busy); oneway transactions cannot fail later.
//
// Each connection has a slot that counts what its peer has reserved and not yet had released:
// when the connection ends, what the peer reserved for transactions that never arrived is
// released by the receiver. A slot word holds a generation (a slot is reused), a closed bit
// (set when its connection ends; a peer that finds it set reserves no more) and a byte count.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace binder_host {

struct TransactionBufferPage {
    static constexpr uint32_t kMagic = 0x7a716275;
    static constexpr uint32_t kSlots = 4096;

    struct Slot {
        // What the peer holds of the buffer, and of it the oneway part.
        std::atomic<uint64_t> total;
        std::atomic<uint64_t> oneway;
    };

    uint32_t magic;
    uint32_t slotCount;
    // Each on a cache line of its own: every transaction writes the counts, every reserve reads
    // the limit.
    alignas(64) std::atomic<uint64_t> limit;
    alignas(64) std::atomic<uint64_t> inUse;
    alignas(64) std::atomic<uint64_t> onewayInUse;
    alignas(64) Slot slots[kSlots];
};

// The size of the shared memory that holds a page, in whole pages.
constexpr size_t kTransactionBufferPageBytes =
    (sizeof(TransactionBufferPage) + 4095) & ~size_t{4095};

// Slot words: generation in bits 63..48, closed in bit 47, bytes in bits 46..0.
constexpr uint64_t kSlotClosed = uint64_t{1} << 47;
constexpr uint64_t kSlotBytes = kSlotClosed - 1;
constexpr uint64_t slotGeneration(uint64_t word) { return word >> 48; }
constexpr uint64_t slotWord(uint64_t generation, uint64_t bytes) {
    return (generation << 48) | bytes;
}

// Adds `bytes` to a slot word of `generation` that is still open; false otherwise.
inline bool addToSlot(std::atomic<uint64_t>* word, uint32_t generation, uint64_t bytes) {
    uint64_t now = word->load();
    do {
        if (slotGeneration(now) != generation || (now & kSlotClosed) != 0 ||
            (now & kSlotBytes) + bytes > kSlotBytes) {
            return false;
        }
    } while (!word->compare_exchange_weak(now, now + bytes));
    return true;
}

// Takes `bytes` from a slot word of `generation` that is still open, never below 0; false when
// the slot is closed or another's.
inline bool takeFromSlot(std::atomic<uint64_t>* word, uint32_t generation, uint64_t bytes) {
    uint64_t now = word->load();
    uint64_t next = 0;
    do {
        if (slotGeneration(now) != generation || (now & kSlotClosed) != 0) return false;
        const uint64_t held = now & kSlotBytes;
        next = now - (bytes < held ? bytes : held);
    } while (!word->compare_exchange_weak(now, next));
    return true;
}

// Takes `bytes` of a count that may be at most `limit`; false, with nothing taken, when they do
// not fit.
inline bool takeWithin(std::atomic<uint64_t>* count, uint64_t bytes, uint64_t limit) {
    uint64_t now = count->load(std::memory_order_relaxed);
    do {
        if (now > limit || bytes > limit - now) return false;
    } while (!count->compare_exchange_weak(now, now + bytes));
    return true;
}

// Gives back `bytes` of a count, never below 0: a peer may have written the shared page.
inline void giveBack(std::atomic<uint64_t>* count, uint64_t bytes) {
    uint64_t now = count->load(std::memory_order_relaxed);
    uint64_t next = 0;
    do {
        next = now - (bytes < now ? bytes : now);
    } while (!count->compare_exchange_weak(now, next));
}

// A connection's slot, as its peer is told of it.
struct BufferSlot {
    uint32_t index = 0;
    uint32_t generation = 0;
    bool open = false;
};

}  // namespace binder_host
