// Storage for large parcels: page-aligned, and kept for reuse across threads.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "Parcel.h"

namespace binder_host {
namespace {

constexpr size_t kPageSize = 4096;
// Storage from this size on is kept for the next large frame: a parcel that took a frame's
// storage is often released on another thread than the one that reads the next frame.
constexpr size_t kKeptPagesFrom = size_t{64} * 1024;
constexpr size_t kKeptPagesCount = 4;

struct KeptPages {
    std::mutex mutex;
    uint8_t* bytes[kKeptPagesCount] = {};
    size_t capacity[kKeptPagesCount] = {};
};

KeptPages& keptPages() {
    // Never destroyed: parcels may be released while the process exits.
    static KeptPages* const kept = new KeptPages();
    return *kept;
}

}  // namespace

uint8_t* ParcelData::takePages(size_t size, size_t* capacity) {
    *capacity = 0;
    const size_t rounded = (size + kPageSize - 1) & ~(kPageSize - 1);
    if (rounded < size) return nullptr;
    if (rounded >= kKeptPagesFrom) {
        KeptPages& kept = keptPages();
        std::lock_guard<std::mutex> lock(kept.mutex);
        for (size_t i = 0; i < kKeptPagesCount; ++i) {
            if (kept.bytes[i] != nullptr && kept.capacity[i] >= rounded) {
                *capacity = kept.capacity[i];
                return std::exchange(kept.bytes[i], nullptr);
            }
        }
    }
    auto* bytes = static_cast<uint8_t*>(std::aligned_alloc(kPageSize, rounded));
    if (bytes != nullptr) *capacity = rounded;
    return bytes;
}

void ParcelData::release(uint8_t* bytes, size_t capacity) {
    if (bytes != nullptr && capacity >= kKeptPagesFrom &&
        reinterpret_cast<uintptr_t>(bytes) % kPageSize == 0) {
        KeptPages& kept = keptPages();
        std::lock_guard<std::mutex> lock(kept.mutex);
        size_t smallest = 0;
        for (size_t i = 0; i < kKeptPagesCount; ++i) {
            if (kept.bytes[i] == nullptr) {
                kept.bytes[i] = bytes;
                kept.capacity[i] = capacity;
                return;
            }
            if (kept.capacity[i] < kept.capacity[smallest]) smallest = i;
        }
        // Full: the smaller of this and the smallest kept goes.
        if (kept.capacity[smallest] < capacity) {
            std::swap(kept.bytes[smallest], bytes);
            kept.capacity[smallest] = capacity;
        }
    }
    std::free(bytes);
}

}  // namespace binder_host
