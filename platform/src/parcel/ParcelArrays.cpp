// Arrays in parcels: a count (-1 for null), then the elements. Every reader checks that the data
// can hold the count before it asks an allocator for storage, so a hostile count costs nothing,
// and a read that fails leaves the position where it was.
#include <cstring>
#include <new>
#include <vector>

#include <android/binder_parcel.h>

#include <binder_host/array_bytes.h>

#include "parcel/Parcel.h"
#include "parcel/Utf16.h"
#include "support/CopyBytes.h"
#include "support/SymbolAttributes.h"

using binder_host::padded;
using binder_host::readFixed;
using binder_host::refused;
using binder_host::remaining;

namespace {

// Rewinds the parcel to where a read began, unless the read succeeded.
class ReadGuard {
public:
    // The start is captured here, so a guard has to be built before the first read it covers. The
    // position is moved through a const parcel, as it is throughout the readers.
    explicit ReadGuard(const AParcel* parcel) : mParcel(parcel), mStart(parcel->position) {}
    // A copy would carry its own mDone and could rewind the parcel after the original had
    // succeeded.
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard() {
        if (!mDone) mParcel->position = mStart;
    }
    // Returns the status so that a reader can end with `return guard.succeed()`: mDone is set
    // before the destructor runs, and every other return rewinds.
    binder_status_t succeed() {
        mDone = true;
        return STATUS_OK;
    }

private:
    const AParcel* const mParcel;
    const size_t mStart;
    bool mDone = false;
};

// Reads the leading count of an array; below -1 is malformed.
binder_status_t readCount(const AParcel* parcel, int32_t* count) {
    // A malformed count has already been consumed when STATUS_BAD_VALUE is returned, so callers
    // hold a ReadGuard to step back over it.
    binder_status_t status = readFixed(parcel, count);
    if (status == STATUS_OK && *count < -1) status = STATUS_BAD_VALUE;
    return status;
}

// The elements go out as their raw bytes, packed: three char16_t make a count of 3 and 6 bytes. A
// length of -1 writes a null array with no element bytes and ignores arrayData, while 0 is an
// empty array and may come with a null pointer.
template <typename T>
binder_status_t writeFixedArray(AParcel* parcel, const T* arrayData, int32_t length) {
    if (length < -1 || (length > 0 && arrayData == nullptr)) return STATUS_BAD_VALUE;
    const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
    return binder_host::writeCounted(parcel, length, arrayData, count * sizeof(T));
}

// T is deduced from the allocator's out-parameter. The order is count, bounds, allocator, copy:
// the allocator runs only once the bytes are known to be there, and the position passes them only
// after the copy.
template <typename T>
binder_status_t readFixedArray(const AParcel* parcel, void* arrayData,
                               bool (*allocator)(void*, int32_t, T**)) {
    if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
    ReadGuard guard(parcel);
    int32_t length = 0;
    binder_status_t status = readCount(parcel, &length);
    if (status != STATUS_OK) return status;
    T* buffer = nullptr;
    if (length == -1) {
        // A null array is still reported to the allocator, as length -1, and the buffer is not
        // looked at. An allocator that returns false has no way to represent null, so the read
        // fails and the count is unread again.
        return allocator(arrayData, -1, &buffer) ? guard.succeed() : STATUS_UNEXPECTED_NULL;
    }
    const size_t count = static_cast<size_t>(length);
    // The count is at most 2^31, so the byte size cannot overflow.
    const size_t size = count * sizeof(T);
    // The padding has to be present too, since the position advances by the padded size below and
    // would otherwise pass the end of the data.
    if (remaining(parcel) < padded(size)) return STATUS_NOT_ENOUGH_DATA;
    // An empty array may leave the buffer null; with one element or more, a null buffer counts as
    // a refusal even if the allocator returned true.
    if (!allocator(arrayData, length, &buffer) || (count > 0 && buffer == nullptr)) {
        return refused(length);
    }
    if (size > 0) binder_host::copyBytes(buffer, parcel->data.data() + parcel->position, size);
    parcel->position += padded(size);
    return guard.succeed();
}

// A count of elements that take at least `itemSize` bytes each, refused when the data left
// cannot hold that many.
bool fits(const AParcel* parcel, int32_t count, size_t itemSize) {
    // Dividing the space avoids a product that could overflow: with 10 bytes left and 4-byte items
    // the quotient is 2, so a count of 3 is refused. Callers must deal with -1 first, because the
    // cast turns it into a huge count.
    return static_cast<size_t>(count) <= remaining(parcel) / itemSize;
}

}  // namespace

// Bytes are packed one after another, unlike the elements of a bool array, which take an int32
// each.
BINDER_API binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData,
                                                  int32_t length) {
    return writeFixedArray(parcel, arrayData, length);
}

BINDER_API binder_status_t AParcel_writeCharArray(AParcel* parcel, const char16_t* arrayData,
                                                  int32_t length) {
    return writeFixedArray(parcel, arrayData, length);
}

BINDER_API binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData,
                                                   int32_t length) {
    return writeFixedArray(parcel, arrayData, length);
}

BINDER_API binder_status_t AParcel_writeUint32Array(AParcel* parcel, const uint32_t* arrayData,
                                                    int32_t length) {
    return writeFixedArray(parcel, arrayData, length);
}

BINDER_API binder_status_t AParcel_writeInt64Array(AParcel* parcel, const int64_t* arrayData,
                                                   int32_t length) {
    return writeFixedArray(parcel, arrayData, length);
}

BINDER_API binder_status_t AParcel_writeUint64Array(AParcel* parcel, const uint64_t* arrayData,
                                                    int32_t length) {
    return writeFixedArray(parcel, arrayData, length);
}

BINDER_API binder_status_t AParcel_writeFloatArray(AParcel* parcel, const float* arrayData,
                                                   int32_t length) {
    return writeFixedArray(parcel, arrayData, length);
}

BINDER_API binder_status_t AParcel_writeDoubleArray(AParcel* parcel, const double* arrayData,
                                                    int32_t length) {
    return writeFixedArray(parcel, arrayData, length);
}

namespace {

// The bytes a byte array's allocator may take over to copy itself, while it runs.
struct OfferedBytes {
    // Points into the parcel's own data, not at a copy; null means that nothing is on offer.
    const uint8_t* bytes = nullptr;
    // The array's length without padding, which a taker has to name exactly.
    size_t size = 0;
    // Makes the offer good for one call, and tells the reader afterwards that its own copy is not
    // needed.
    bool taken = false;
};
// One per thread, so an allocator sees only the offer of a read on its own thread and no lock is
// needed.
thread_local OfferedBytes tOffered;

}  // namespace

// Whoever gets a pointer here takes on the copy: AParcel_readByteArray then leaves the buffer as
// the allocator filled it. With no offer, a second call or a different size, the result is null
// and the reader copies as usual.
BINDER_API const void* AParcel_Host_takeArrayBytes(size_t size) {
    if (tOffered.bytes == nullptr || tOffered.taken || size != tOffered.size) return nullptr;
    tOffered.taken = true;
    return tOffered.bytes;
}

// Follows the same steps as readFixedArray, but offers the source bytes to the allocator, which
// can then fill its storage as it creates it instead of having it written afterwards.
BINDER_API binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                                 AParcel_byteArrayAllocator allocator) {
    if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
    ReadGuard guard(parcel);
    int32_t length = 0;
    binder_status_t status = readCount(parcel, &length);
    if (status != STATUS_OK) return status;
    int8_t* buffer = nullptr;
    if (length == -1) {
        return allocator(arrayData, -1, &buffer) ? guard.succeed() : STATUS_UNEXPECTED_NULL;
    }
    const auto size = static_cast<size_t>(length);
    if (remaining(parcel) < padded(size)) return STATUS_NOT_ENOUGH_DATA;
    const uint8_t* bytes = parcel->data.data() + parcel->position;
    // Offered only after the bounds check, so all `size` bytes can be read by whoever takes them.
    tOffered = OfferedBytes{bytes, size, false};
    const bool allocated = allocator(arrayData, length, &buffer);
    // Has to be read before the next line clears it. The offer is withdrawn before any return, so
    // a later call cannot pick up a pointer into this parcel.
    const bool taken = tOffered.taken;
    tOffered = OfferedBytes{};
    // Taking the bytes does not excuse the allocator from handing back a buffer: null for a
    // non-empty array still fails the read.
    if (!allocated || (size > 0 && buffer == nullptr)) return refused(length);
    if (size > 0 && !taken) binder_host::copyBytes(buffer, bytes, size);
    parcel->position += padded(size);
    return guard.succeed();
}

// The allocator's type selects char16_t, so a count of 3 asks for 6 bytes and their padding.
BINDER_API binder_status_t AParcel_readCharArray(const AParcel* parcel, void* arrayData,
                                                 AParcel_charArrayAllocator allocator) {
    return readFixedArray(parcel, arrayData, allocator);
}

BINDER_API binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                                  AParcel_int32ArrayAllocator allocator) {
    return readFixedArray(parcel, arrayData, allocator);
}

BINDER_API binder_status_t AParcel_readUint32Array(const AParcel* parcel, void* arrayData,
                                                   AParcel_uint32ArrayAllocator allocator) {
    return readFixedArray(parcel, arrayData, allocator);
}

BINDER_API binder_status_t AParcel_readInt64Array(const AParcel* parcel, void* arrayData,
                                                  AParcel_int64ArrayAllocator allocator) {
    return readFixedArray(parcel, arrayData, allocator);
}

BINDER_API binder_status_t AParcel_readUint64Array(const AParcel* parcel, void* arrayData,
                                                   AParcel_uint64ArrayAllocator allocator) {
    return readFixedArray(parcel, arrayData, allocator);
}

BINDER_API binder_status_t AParcel_readFloatArray(const AParcel* parcel, void* arrayData,
                                                  AParcel_floatArrayAllocator allocator) {
    return readFixedArray(parcel, arrayData, allocator);
}

BINDER_API binder_status_t AParcel_readDoubleArray(const AParcel* parcel, void* arrayData,
                                                   AParcel_doubleArrayAllocator allocator) {
    return readFixedArray(parcel, arrayData, allocator);
}

// Each bool travels as an int32 of 0 or 1. Null and empty arrays are just the count, and need no
// getter.
BINDER_API binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData,
                                                  int32_t length, AParcel_boolArrayGetter getter) {
    if (length < -1) return STATUS_BAD_VALUE;
    if (length > 0 && getter == nullptr) return STATUS_UNEXPECTED_NULL;
    if (length <= 0) return AParcel_writeInt32(parcel, length);
    // One item for the whole array, so a write that does not fit writes nothing.
    const size_t count = static_cast<size_t>(length);
    binder_status_t status;
    // Three bools reserve 4 * (3 + 1) = 16 bytes, the extra word being the count. `status` is only
    // read when this returns null. The getter runs while `out` points into the parcel's storage,
    // so it must not write to the same parcel: growing can move that storage.
    uint8_t* out = binder_host::reserveItem(parcel, sizeof(int32_t) * (count + 1), &status);
    if (out == nullptr) return status;
    std::memcpy(out, &length, sizeof(length));
    for (size_t index = 0; index < count; ++index) {
        const int32_t value = getter(arrayData, index) ? 1 : 0;
        // The + 1 steps over the count: element 0 lands at byte 4, element 2 at byte 12.
        std::memcpy(out + sizeof(int32_t) * (index + 1), &value, sizeof(value));
    }
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData,
                                                 AParcel_boolArrayAllocator allocator,
                                                 AParcel_boolArraySetter setter) {
    // The setter is required even when the array turns out to be null or empty, since this is
    // checked before the count is read.
    if (parcel == nullptr || allocator == nullptr || setter == nullptr) {
        return STATUS_UNEXPECTED_NULL;
    }
    ReadGuard guard(parcel);
    int32_t length = 0;
    binder_status_t status = readCount(parcel, &length);
    if (status != STATUS_OK) return status;
    if (length == -1) return allocator(arrayData, -1) ? guard.succeed() : STATUS_UNEXPECTED_NULL;
    // Four bytes is the exact size of an element here, not just a minimum, so the reads in the
    // loop cannot run out and their status is not checked.
    if (!fits(parcel, length, sizeof(int32_t))) return STATUS_NOT_ENOUGH_DATA;
    if (!allocator(arrayData, length)) return refused(length);
    for (int32_t index = 0; index < length; ++index) {
        int32_t raw = 0;
        readFixed(parcel, &raw);
        // Any non-zero word reads as true, not only the 1 that the writer stores.
        setter(arrayData, static_cast<size_t>(index), raw != 0);
    }
    return guard.succeed();
}

BINDER_API binder_status_t AParcel_writeStringArray(AParcel* parcel, const void* arrayData,
                                                    int32_t length,
                                                    AParcel_stringArrayElementGetter getter) {
    if (length < -1) return STATUS_BAD_VALUE;
    if (length > 0 && getter == nullptr) return STATUS_UNEXPECTED_NULL;
    if (length <= 0) return AParcel_writeInt32(parcel, length);
    // The elements are gathered and measured first, then written as one item, so that a write
    // that does not fit, or an element the getter cannot give, writes nothing.
    struct Element {
        // Borrowed from the getter and read again in the second pass, so each pointer must stay
        // valid until all elements are written; a getter cannot reuse one buffer for them.
        const char* text;
        // UTF-8 bytes, or -1 for a null element.
        int32_t length;
        // UTF-16 code units, kept from the measuring pass so that filling need not measure again.
        // A two-byte UTF-8 character is one unit.
        size_t units;
    };
    std::vector<Element> elements;
    try {
        // Room for every element is made here, so the push_back below never has to allocate
        // outside this try.
        elements.reserve(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    // Starts with the word for the count. A null element adds one word, a string its whole item.
    size_t total = sizeof(int32_t);
    for (int32_t index = 0; index < length; ++index) {
        Element element{nullptr, -1, 0};
        element.text = getter(arrayData, static_cast<size_t>(index), &element.length);
        if (element.text == nullptr) {
            // Whatever length the getter set beside a null pointer is discarded, because this
            // field is later written out as the null marker.
            element.length = -1;
            total += sizeof(int32_t);
        } else {
            // The length starts at -1, so a getter that returns text without setting a length ends
            // up here.
            if (element.length < 0) return STATUS_BAD_VALUE;
            if (!binder_host::measureUtf8(element.text, static_cast<size_t>(element.length),
                                          &element.units)) {
                return STATUS_BAD_VALUE;
            }
            total += binder_host::stringItemSize(element.units);
            // Checked after each string, so an oversized array stops early instead of being
            // gathered to the end.
            if (total > AParcel::kMaxSize) return STATUS_NO_MEMORY;
        }
        elements.push_back(element);
    }
    binder_status_t status;
    uint8_t* out = binder_host::reserveItem(parcel, total, &status);
    if (out == nullptr) return status;
    std::memcpy(out, &length, sizeof(length));
    out += sizeof(int32_t);
    for (const Element& element : elements) {
        if (element.text == nullptr) {
            std::memcpy(out, &element.length, sizeof(element.length));
            out += sizeof(int32_t);
            continue;
        }
        binder_host::fillStringItem(out, element.text, static_cast<size_t>(element.length),
                                    element.units);
        // Must advance by exactly what the measuring pass added for this element, or later
        // elements would miss their place in the reserved item.
        out += binder_host::stringItemSize(element.units);
    }
    return STATUS_OK;
}

// Walks the elements twice: once to check them, then, after the array is allocated, once to hand
// each to elementAllocator.
BINDER_API binder_status_t AParcel_readStringArray(
    const AParcel* parcel, void* arrayData, AParcel_stringArrayAllocator allocator,
    AParcel_stringArrayElementAllocator elementAllocator) {
    if (parcel == nullptr || allocator == nullptr || elementAllocator == nullptr) {
        return STATUS_UNEXPECTED_NULL;
    }
    ReadGuard guard(parcel);
    int32_t length = 0;
    binder_status_t status = readCount(parcel, &length);
    if (status != STATUS_OK) return status;
    if (length == -1) return allocator(arrayData, -1) ? guard.succeed() : STATUS_UNEXPECTED_NULL;
    // Every element takes at least its length word.
    if (!fits(parcel, length, sizeof(int32_t))) return STATUS_NOT_ENOUGH_DATA;
    // Every element is checked whole before any storage is asked for, so a malformed array
    // leaves the target as it was.
    const size_t elementsStart = parcel->position;
    for (int32_t index = 0; index < length; ++index) {
        binder_host::StringItem item;
        status = binder_host::measureStringItem(parcel, &item);
        if (status != STATUS_OK) return status;
        // The position serves as the cursor of the checking pass; if an element fails, the guard
        // puts it back before the count.
        parcel->position += item.size;
    }
    parcel->position = elementsStart;
    if (!allocator(arrayData, length)) return refused(length);
    for (int32_t index = 0; index < length; ++index) {
        // Carries the index to the element allocator, which readStringItem knows nothing of.
        // readStringItem moves the position itself, so this loop does not.
        status = binder_host::readStringItem(parcel, [&](int32_t elementLength, char** buffer) {
            return elementAllocator(arrayData, static_cast<size_t>(index), elementLength, buffer);
        });
        // The text has been checked, but an element allocator can still refuse. The position then
        // goes back, while elements already delivered stay in the target.
        if (status != STATUS_OK) return status;
    }
    return guard.succeed();
}

// Each elementWriter decides how much it appends, so the array cannot be reserved as one item as
// bools and strings are. The count goes first, and a failing element leaves it and the earlier
// elements in the parcel.
BINDER_API binder_status_t
AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                             AParcel_writeParcelableElement elementWriter) {
    if (length < -1) return STATUS_BAD_VALUE;
    if (length > 0 && elementWriter == nullptr) return STATUS_UNEXPECTED_NULL;
    binder_status_t status = AParcel_writeInt32(parcel, length);
    // Runs no times for -1 or 0, and stops at the first failure, whose status is returned.
    for (int32_t index = 0; status == STATUS_OK && index < length; ++index) {
        status = elementWriter(parcel, arrayData, static_cast<size_t>(index));
    }
    return status;
}

BINDER_API binder_status_t AParcel_readParcelableArray(
    const AParcel* parcel, void* arrayData, AParcel_parcelableArrayAllocator allocator,
    AParcel_readParcelableElement elementReader) {
    if (parcel == nullptr || allocator == nullptr || elementReader == nullptr) {
        return STATUS_UNEXPECTED_NULL;
    }
    ReadGuard guard(parcel);
    int32_t length = 0;
    binder_status_t status = readCount(parcel, &length);
    if (status != STATUS_OK) return status;
    if (length == -1) return allocator(arrayData, -1) ? guard.succeed() : STATUS_UNEXPECTED_NULL;
    // Every element occupies at least one 4-byte item, so a count the remaining data cannot
    // hold is refused before the allocator makes room for it.
    if (!fits(parcel, length, sizeof(int32_t))) return STATUS_NOT_ENOUGH_DATA;
    if (!allocator(arrayData, length)) return refused(length);
    for (int32_t index = 0; index < length; ++index) {
        // The reader has to consume exactly what its writer appended, since the next element
        // starts where this one stops. The check above is only a lower bound: 12 bytes left admit
        // a count of 3, yet larger elements can still run out here.
        status = elementReader(parcel, arrayData, static_cast<size_t>(index));
        if (status != STATUS_OK) return status;
    }
    return guard.succeed();
}
