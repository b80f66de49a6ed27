// The platform's parcel: a byte buffer with a position, plus the binders written into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include "LiveCounts.h"

struct AParcel : binder_host::LiveCounted<&binder_host::LiveCounts::parcels> {
    // A binder written into the parcel; the parcel owns one strong reference to it.
    struct Object {
        size_t offset;
        AIBinder* binder;
    };

    AParcel() = default;
    AParcel(const AParcel&) = delete;
    AParcel& operator=(const AParcel&) = delete;
    ~AParcel();

    // Replaces this parcel's content with a copy of another's data and binders, at position 0.
    // This is how a transaction's bytes cross to "the other side".
    binder_status_t copyFrom(const AParcel& other);
    void clear();

    std::vector<uint8_t> data;
    // May lie past the end of the data; reads from there fail.
    mutable size_t position = 0;
    std::vector<Object> objects;
    // Writes may not make the data larger than this.
    size_t writeLimit = kMaxSize;
    // The binder a request was prepared for; compared, never dereferenced.
    const AIBinder* preparedFor = nullptr;

    // Positions are int32 on the API, so no parcel grows beyond that.
    static constexpr size_t kMaxSize = std::numeric_limits<int32_t>::max();
};

namespace binder_host {

constexpr size_t padded(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }

// Makes room for an item of `size` bytes at the position, zero-padded to 4, and moves the
// position past it; null (with the status) when the parcel cannot take it, and then nothing
// has changed. The caller fills the `size` bytes.
uint8_t* reserveItem(AParcel* parcel, size_t size, binder_status_t* status);

// Writes `size` bytes as one item: on failure nothing is written and the position stays.
binder_status_t writeItem(AParcel* parcel, const void* bytes, size_t size);

// The unread bytes from the position on; 0 when the position lies past the end.
inline size_t remaining(const AParcel* parcel) {
    return parcel->position < parcel->data.size() ? parcel->data.size() - parcel->position : 0;
}

}  // namespace binder_host
