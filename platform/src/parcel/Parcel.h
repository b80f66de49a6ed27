// The platform's parcel: a byte buffer with a position, plus the binders and file descriptors
// written into it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include "parcel/Utf16.h"
#include "support/LiveCounts.h"

namespace binder_host {

class OutgoingRegions;

// A parcel's bytes. Storage grows geometrically, and bytes it grows by are left for the writer
// to fill: an item is written once, never zeroed first.
class ParcelData {
public:
    ParcelData() = default;
    ParcelData(const ParcelData&) = delete;
    ParcelData& operator=(const ParcelData&) = delete;
    ParcelData(ParcelData&& other) noexcept
        : mBytes(std::exchange(other.mBytes, nullptr)),
          mSize(std::exchange(other.mSize, 0)),
          mCapacity(std::exchange(other.mCapacity, 0)),
          mRegions(std::move(other.mRegions)),
          mRegionId(std::exchange(other.mRegionId, -1)) {}
    ParcelData& operator=(ParcelData&& other) noexcept {
        if (this != &other) {
            dropStorage();
            mBytes = std::exchange(other.mBytes, nullptr);
            mSize = std::exchange(other.mSize, 0);
            mCapacity = std::exchange(other.mCapacity, 0);
            mRegions = std::move(other.mRegions);
            mRegionId = std::exchange(other.mRegionId, -1);
        }
        return *this;
    }
    ~ParcelData() { dropStorage(); }

    uint8_t* data() { return mBytes; }
    const uint8_t* data() const { return mBytes; }
    size_t size() const { return mSize; }
    size_t capacity() const { return mCapacity; }
    bool empty() const { return mSize == 0; }
    // Keeps the storage.
    void clear() { mSize = 0; }

    // Makes the data `size` bytes long. The bytes up to the old size stay; any beyond it are
    // the caller's to fill. False, with nothing changed, when the storage cannot be had.
    bool resizeForWrite(size_t size) {
        if (size > mCapacity && !grow(size)) return false;
        mSize = size;
        return true;
    }

    // Makes the data `size` bytes long, all of them the caller's to fill: what it held is
    // dropped, not copied to new storage. New storage starts on a page, so that a copy into it
    // from another page start cannot fall on the copy routine's slow case of a destination
    // just ahead of the source. False, and empty, when out of memory.
    bool resizeDiscarding(size_t size) {
        mSize = 0;
        if (size > mCapacity) {
            dropStorage();
            mBytes = takePages(size, &mCapacity);
            if (mBytes == nullptr) return false;
        }
        mSize = size;
        return true;
    }

    // Replaces the data with a copy of `size` bytes; false, and empty, when out of memory.
    bool assign(const uint8_t* bytes, size_t size) {
        mSize = 0;
        if (!resizeForWrite(size)) return false;
        if (size > 0) std::memcpy(mBytes, bytes, size);
        return true;
    }

    // Large data is written from now on straight into a region of `regions`, those of the
    // connection the parcel will be sent over, while one is free: sending it then copies
    // nothing.
    void sendsThrough(std::shared_ptr<OutgoingRegions> regions) {
        if (mRegionId >= 0 && regions != mRegions) stopSendingThrough();
        mRegions = std::move(regions);
    }
    // The id of the region of `regions` the data lies in; -1 when it lies elsewhere.
    int32_t regionIn(const OutgoingRegions* regions) const {
        return mRegions.get() == regions ? mRegionId : -1;
    }
    // Writes go to no region any more; data in one is dropped.
    void stopSendingThrough();

private:
    static constexpr size_t kFirstCapacity = 256;

    // Page-aligned storage of at least `size` bytes, one released earlier when there is one:
    // taken anew, storage this large costs a page fault per page. Null when out of memory.
    static uint8_t* takePages(size_t size, size_t* capacity);
    // Frees storage, or keeps it for takePages.
    static void release(uint8_t* bytes, size_t capacity);

    // Storage for at least `size` bytes that keeps the data; false, with nothing changed, when
    // it cannot be had.
    bool grow(size_t size);
    bool growIntoRegion();
    void dropStorage() {
        if (mRegionId >= 0) {
            releaseRegion();
        } else {
            release(mBytes, mCapacity);
        }
        mBytes = nullptr;
        mSize = 0;
        mCapacity = 0;
    }
    void releaseRegion();

    uint8_t* mBytes = nullptr;
    size_t mSize = 0;
    size_t mCapacity = 0;
    std::shared_ptr<OutgoingRegions> mRegions;
    // The region of mRegions that mBytes points into; -1 for storage of the parcel's own.
    int32_t mRegionId = -1;
};

}  // namespace binder_host

struct AParcel : binder_host::LiveCounted<binder_host::LiveKind::kParcels> {
    // A binder written into the parcel; the parcel owns one strong reference to it.
    struct Object {
        size_t offset;
        AIBinder* binder;
    };
    // A file descriptor written into the parcel; the parcel owns it and closes it.
    struct Descriptor {
        size_t offset;
        int fd;
    };

    AParcel() = default;
    AParcel(const AParcel&) = delete;
    AParcel& operator=(const AParcel&) = delete;
    ~AParcel();

    // Replaces this parcel's content with a copy of another's data, binders and descriptors (as
    // new duplicates), at position 0. This is how a transaction's bytes cross to "the other
    // side". On failure the parcel is left empty.
    binder_status_t copyFrom(const AParcel& other);
    void clear();
    // Back to the state of a new parcel, keeping only the storage.
    void reset();

    binder_host::ParcelData data;
    // May lie past the end of the data; reads from there fail.
    mutable size_t position = 0;
    std::vector<Object> objects;
    std::vector<Descriptor> descriptors;
    // Writes may not make the data larger than this.
    size_t writeLimit = kMaxSize;
    // The binder a request was prepared for; compared, never dereferenced.
    const AIBinder* preparedFor = nullptr;

    // Positions are int32 on the API, so no parcel grows beyond that.
    static constexpr size_t kMaxSize = std::numeric_limits<int32_t>::max();
};

namespace binder_host {

// A new empty parcel, one this thread released earlier when there is one; null when out of
// memory. Every parcel the platform makes for its callers comes from here.
AParcel* newParcel();
// Releases a parcel of newParcel; null is ignored.
void deleteParcel(AParcel* parcel);

struct ParcelDeleter {
    void operator()(AParcel* parcel) const { deleteParcel(parcel); }
};
using ParcelPointer = std::unique_ptr<AParcel, ParcelDeleter>;

constexpr size_t padded(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }

// Makes room for an item of `size` bytes at the position, zero-padded to 4, and moves the
// position past it; null (with the status) when the parcel cannot take it, and then nothing
// has changed. The caller fills the `size` bytes.
uint8_t* reserveItem(AParcel* parcel, size_t size, binder_status_t* status);

// Writes `size` bytes as one item: on failure nothing is written and the position stays.
binder_status_t writeItem(AParcel* parcel, const void* bytes, size_t size);

// The bytes of a string item that holds `text`: what an interface token is. False when the text
// is not valid UTF-8.
bool encodeStringItem(const std::string& text, std::string* item);

// Moves the position past `tokenItem`, an interface token as encodeStringItem made it, compared
// where it lies; false, with the position unchanged, for anything else.
bool skipInterfaceToken(const AParcel* parcel, const std::string& tokenItem);

// The unread bytes from the position on; 0 when the position lies past the end.
inline size_t remaining(const AParcel* parcel) {
    return parcel->position < parcel->data.size() ? parcel->data.size() - parcel->position : 0;
}

// The first word of a binder or descriptor item; the second is the object's slot in its table.
constexpr int32_t kNullObjectItem = 0;
constexpr int32_t kBinderItem = 1;
constexpr int32_t kDescriptorItem = 2;
constexpr size_t kObjectItemSize = 2 * sizeof(int32_t);

// Whether the item at `offset` still names slot `slot` of the binder or descriptor table: a
// later write over the item leaves its table entry behind, naming nothing.
inline bool itemNamesSlot(const AParcel& parcel, size_t offset, int32_t kind, size_t slot) {
    if (offset > parcel.data.size() || parcel.data.size() - offset < kObjectItemSize) return false;
    int32_t item[2] = {0, 0};
    std::memcpy(item, parcel.data.data() + offset, sizeof(item));
    return item[0] == kind && item[1] >= 0 && static_cast<size_t>(item[1]) == slot;
}

// Reads one fixed-size item; a short read fails and moves nothing.
template <typename T>
binder_status_t readFixed(const AParcel* parcel, T* value) {
    if (parcel == nullptr || value == nullptr) return STATUS_UNEXPECTED_NULL;
    if (remaining(parcel) < padded(sizeof(T))) return STATUS_NOT_ENOUGH_DATA;
    std::memcpy(value, parcel->data.data() + parcel->position, sizeof(T));
    parcel->position += padded(sizeof(T));
    return STATUS_OK;
}

// The status for an allocator that refused: a null is refused as null, anything else because
// the storage could not be had.
inline binder_status_t refused(int32_t length) {
    return length < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
}

// Writes an int32 count and `byteCount` bytes as one item, straight into the parcel, so that a
// failed write leaves nothing half-written. A negative count writes the count alone.
binder_status_t writeCounted(AParcel* parcel, int32_t count, const void* bytes, size_t byteCount);

// A string item: its int32 length in UTF-16 code units (-1 for a null), the units, a closing
// zero unit, padding to 4. The text is UTF-8 on both sides of the API, as on a device.
struct StringItem {
    int32_t units = -1;
    // The bytes the item takes in the parcel.
    size_t size = 0;
    // The bytes of its text as UTF-8.
    size_t utf8Size = 0;
};

constexpr size_t stringItemSize(size_t units) {
    return sizeof(int32_t) + padded((units + 1) * sizeof(char16_t));
}

// Fills a string item of `units` UTF-16 units (measureUtf8 of the text) at `out`, padding
// included.
void fillStringItem(uint8_t* out, const char* text, size_t size, size_t units);

// Writes `size` bytes of UTF-8 as a string item; STATUS_BAD_VALUE, with nothing written, when
// they are not valid UTF-8.
binder_status_t writeStringItem(AParcel* parcel, const char* text, size_t size);

// Checks the string item at the position without reading it: all of it in the parcel, its
// closing zero, its text valid UTF-16.
inline binder_status_t measureStringItem(const AParcel* parcel, StringItem* item) {
    if (remaining(parcel) < sizeof(int32_t)) return STATUS_NOT_ENOUGH_DATA;
    const uint8_t* start = parcel->data.data() + parcel->position;
    int32_t units = 0;
    std::memcpy(&units, start, sizeof(units));
    if (units < -1) return STATUS_BAD_VALUE;
    item->units = units;
    if (units == -1) {
        item->size = sizeof(int32_t);
        item->utf8Size = 0;
        return STATUS_OK;
    }
    // The whole string must be in the parcel before any storage is asked for.
    const auto count = static_cast<size_t>(units);
    if (remaining(parcel) < stringItemSize(count)) return STATUS_NOT_ENOUGH_DATA;
    const uint8_t* text = start + sizeof(int32_t);
    if (text[count * 2] != 0 || text[count * 2 + 1] != 0) return STATUS_BAD_VALUE;
    size_t utf8Size = 0;
    // A lone surrogate has no UTF-8, and a text whose UTF-8 length (with its closing zero) is no
    // int32 cannot be handed to an allocator.
    if (!measureUtf16(text, count, &utf8Size) ||
        utf8Size >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return STATUS_BAD_VALUE;
    }
    item->size = stringItemSize(count);
    item->utf8Size = utf8Size;
    return STATUS_OK;
}

// Converts the text of an item that measureStringItem accepted into `out`, utf8Size bytes.
inline void decodeStringItem(const AParcel* parcel, const StringItem& item, char* out) {
    const uint8_t* text = parcel->data.data() + parcel->position + sizeof(int32_t);
    decodeUtf16(text, static_cast<size_t>(item.units), item.utf8Size, out);
}

// Reads the string item at the position. `store(length, &buffer)` is called once the whole item
// is known to be there and valid, with the UTF-8 length plus one for the closing zero or -1 for
// a null, and gives the storage; false refuses. On any failure the position stays.
template <typename Store>
binder_status_t readStringItem(const AParcel* parcel, Store&& store) {
    StringItem item;
    binder_status_t status = measureStringItem(parcel, &item);
    if (status != STATUS_OK) return status;
    char* buffer = nullptr;
    if (item.units == -1) {
        if (!store(-1, &buffer)) return STATUS_UNEXPECTED_NULL;
        parcel->position += item.size;
        return STATUS_OK;
    }
    const auto length = static_cast<int32_t>(item.utf8Size);
    if (!store(length + 1, &buffer) || buffer == nullptr) return refused(length);
    decodeStringItem(parcel, item, buffer);
    buffer[item.utf8Size] = '\0';
    parcel->position += item.size;
    return STATUS_OK;
}

// A close-on-exec duplicate of `fd`, or -1 with the status: STATUS_BAD_VALUE for a descriptor
// that is not open, STATUS_NO_MEMORY when the process has none left.
int duplicateDescriptor(int fd, binder_status_t* status);

}  // namespace binder_host
