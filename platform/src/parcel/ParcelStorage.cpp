// Storage for large parcels: page-aligned, and kept for reuse across threads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "parcel/Parcel.h"
#include "support/CopyBytes.h"
#include "support/Mutex.h"
#include "transport/SharedRegion.h"

namespace binder_host {
namespace {

constexpr size_t kPageSize = 4096;
// Storage from this size on is kept for the next large frame: a parcel that took a frame's
// storage is often released on another thread than the one that reads the next frame.
constexpr size_t kKeptPagesFrom = size_t{64} * 1024;
constexpr size_t kKeptPagesCount = 4;

struct KeptPages {
    Mutex mutex;
    uint8_t* bytes[kKeptPagesCount] GUARDED_BY(mutex) = {};
    size_t capacity[kKeptPagesCount] GUARDED_BY(mutex) = {};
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
        MutexLock lock(kept.mutex);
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

bool ParcelData::grow(size_t size) {
    if (mRegions != nullptr && mRegionId < 0 && size >= kRegionDataFrom && size <= kRegionSize &&
        growIntoRegion()) {
        return true;
    }
    if (mRegionId >= 0) {
        // Past what a region holds: storage of its own, which realloc cannot move the data to.
        auto* bytes = static_cast<uint8_t*>(std::malloc(size));
        if (bytes == nullptr) return false;
        if (mSize > 0) copyBytes(bytes, mBytes, mSize);
        releaseRegion();
        mBytes = bytes;
        mCapacity = size;
        return true;
    }
    size_t capacity = std::max({size, mCapacity * 2, kFirstCapacity});
    void* bytes = std::realloc(mBytes, capacity);
    // A huge write may still fit where twice the storage would not.
    if (bytes == nullptr && capacity > size) {
        capacity = size;
        bytes = std::realloc(mBytes, capacity);
    }
    if (bytes == nullptr) return false;
    mBytes = static_cast<uint8_t*>(bytes);
    mCapacity = capacity;
    return true;
}

bool ParcelData::growIntoRegion() {
    uint32_t id = 0;
    uint8_t* region = mRegions->takeForParcel(&id);
    if (region == nullptr) return false;
    if (mSize > 0) copyBytes(region, mBytes, mSize);
    release(mBytes, mCapacity);
    mBytes = region;
    mCapacity = kRegionSize;
    mRegionId = static_cast<int32_t>(id);
    return true;
}

void ParcelData::releaseRegion() {
    mRegions->releaseFromParcel(static_cast<uint32_t>(mRegionId));
    mRegionId = -1;
}

void ParcelData::stopSendingThrough() {
    if (mRegionId >= 0) dropStorage();
    mRegions.reset();
}

void ParcelData::release(uint8_t* bytes, size_t capacity) {
    if (bytes != nullptr && capacity >= kKeptPagesFrom &&
        reinterpret_cast<uintptr_t>(bytes) % kPageSize == 0) {
        KeptPages& kept = keptPages();
        MutexLock lock(kept.mutex);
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
