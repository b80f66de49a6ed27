/*
 * Stores a parcel's bytes and binders, recycles parcels between uses, and implements the C
 * functions that read and write them. Item writes go through reserveItem, which checks the limits,
 * grows the data, zeroes the padding and moves the position. Reads check what remains, copy it out
 * and move the same position, so a parcel just written must be rewound before it is read. Binders
 * lie in a table beside the bytes, which hold only a slot number. Length-prefixed reads that fail
 * put the position back where they began.
 */
#include "Parcel.h"

#include <cstring>
#include <new>
#include <string>

#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include "Export.h"
#include "RecycleBin.h"
#include "Status.h"

using binder_host::padded;
using binder_host::remaining;
using binder_host::writeItem;

AParcel::~AParcel() { clear(); }

// Each entry of `objects` owns one strong reference, given back here. The write limit and
// preparedFor stay as they are; reset() restores those too.
void AParcel::clear() {
    for (const Object& object : objects) AIBinder_decStrong(object.binder);
    objects.clear();
    data.clear();
    position = 0;
}

void AParcel::reset() {
    clear();
    writeLimit = kMaxSize;
    preparedFor = nullptr;
}

// Leaves this parcel at position 0, ready to be read. `other` must be a different parcel, since
// this one is emptied first. The write limit and preparedFor are not copied.
binder_status_t AParcel::copyFrom(const AParcel& other) {
    clear();
    if (!data.assign(other.data.data(), other.data.size())) return STATUS_NO_MEMORY;
    try {
        // Room is made before the first reference is taken, so push_back below cannot throw
        // halfway and a failure leaves no references to undo.
        objects.reserve(other.objects.size());
    } catch (const std::bad_alloc&) {
        data.clear();
        return STATUS_NO_MEMORY;
    }
    for (const Object& object : other.objects) {
        AIBinder_incStrong(object.binder);
        objects.push_back(object);
    }
    position = 0;
    return STATUS_OK;
}

namespace binder_host {
namespace {

// A call makes two parcels (request and reply); a thread that serves calls while it makes
// them needs a few more.
using ParcelBin = RecycleBin<AParcel, 4>;
constexpr size_t kKeptDataCapacity = size_t{16} * 1024;
// One parcel with storage for a large transaction is kept too: storage of that size is
// handed back to the system when freed, and taking it again costs a page fault per page.
using LargeParcelBin = RecycleBin<AParcel, 1>;
constexpr size_t kKeptLargeDataCapacity = size_t{1024} * 1024 + size_t{64} * 1024;
// Bounds the table as well, so that one parcel that carried many binders does not hold on to its
// storage while it sits in a bin.
constexpr size_t kKeptObjectCapacity = 64;

}  // namespace

// A kept parcel was reset by deleteParcel before it went into its bin, so it comes out as empty as
// a new one. Null when the bins are empty and memory is short.
AParcel* newParcel() {
    if (AParcel* kept = ParcelBin::take()) return kept;
    if (AParcel* kept = LargeParcelBin::take()) return kept;
    return new (std::nothrow) AParcel();
}

void deleteParcel(AParcel* parcel) {
    if (parcel == nullptr) return;
    // The capacity decides, not the size, because it is what a kept parcel goes on occupying. With
    // a small table, 16 KiB goes to the small bin and 20 KiB to the large one, while 2 MiB is
    // freed.
    const size_t capacity = parcel->data.capacity();
    if (capacity <= kKeptLargeDataCapacity && parcel->objects.capacity() <= kKeptObjectCapacity) {
        parcel->reset();
        // A bin may turn the parcel down; it then falls through to the delete below.
        if (capacity <= kKeptDataCapacity ? ParcelBin::keep(parcel)
                                          : LargeParcelBin::keep(parcel)) {
            return;
        }
    }
    delete parcel;
}

// Makes room for one item at the position and returns where its `size` bytes go, with the position
// already past the padding. The caller must fill those bytes at once, since a later write may move
// the storage. On failure it returns null, sets `status`, and leaves the position alone.
uint8_t* reserveItem(AParcel* parcel, size_t size, binder_status_t* status) {
    *status = STATUS_NO_MEMORY;
    if (parcel == nullptr) {
        *status = STATUS_UNEXPECTED_NULL;
        return nullptr;
    }
    const size_t start = parcel->position;
    const size_t total = padded(size);
    // The first test catches a size so near the top of size_t that padding wrapped it round to a
    // small number. The last one subtracts rather than adds, so that it cannot wrap itself; it
    // relies on the test of `start` before it.
    if (total < size || start > AParcel::kMaxSize || total > AParcel::kMaxSize - start) {
        return nullptr;
    }
    const size_t end = start + total;
    // The parcel's own limit can be tighter than kMaxSize; going past it is reported as
    // STATUS_NO_MEMORY too.
    if (end > parcel->writeLimit) return nullptr;
    const size_t oldSize = parcel->data.size();
    // A write inside the existing data overwrites it and leaves the size alone. With 8 bytes of
    // data and the position at 16, a 4-byte item grows the data to 20 and bytes 8 to 15 are
    // zeroed.
    if (end > oldSize) {
        if (!parcel->data.resizeForWrite(end)) return nullptr;
        // A write past the end leaves zeros between, never bytes an earlier use left.
        if (start > oldSize) std::memset(parcel->data.data() + oldSize, 0, start - oldSize);
    }
    uint8_t* out = parcel->data.data() + start;
    // Only the padding needs zeroing, and it lies in the item's last word: the caller fills
    // the rest.
    if (total > size) {
        // For 5 bytes the item takes 8, and bytes 4 to 7 are zeroed. Byte 4 belongs to the caller,
        // who must therefore write after this and not before.
        const uint32_t zero = 0;
        std::memcpy(out + total - sizeof(zero), &zero, sizeof(zero));
    }
    parcel->position = end;
    *status = STATUS_OK;
    return out;
}

binder_status_t writeItem(AParcel* parcel, const void* bytes, size_t size) {
    binder_status_t status;
    uint8_t* out = reserveItem(parcel, size, &status);
    if (out != nullptr && size > 0) std::memcpy(out, bytes, size);
    return status;
}

// Moves the position past the token only when all of it matches; otherwise the position stays. The
// position can change in a const parcel, here and in the readers below, so two threads must not
// read one parcel at the same time.
bool skipInterfaceToken(const AParcel* parcel, const std::string& descriptor) {
    // The same item a string write makes: the length, the text, a closing zero, padding.
    const size_t textSize = descriptor.size();
    // These bounds come first: they make the cast to int32_t exact and keep the comparisons below
    // inside the data. A descriptor of 5 characters needs 4 + 8 = 12 bytes.
    if (parcel == nullptr || textSize > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
        remaining(parcel) < sizeof(int32_t) + padded(textSize + 1)) {
        return false;
    }
    const uint8_t* item = parcel->data.data() + parcel->position;
    const auto length = static_cast<int32_t>(textSize);
    if (std::memcmp(item, &length, sizeof(length)) != 0 ||
        std::memcmp(item + sizeof(length), descriptor.data(), textSize) != 0 ||
        item[sizeof(length) + textSize] != 0) {
        return false;
    }
    parcel->position += sizeof(length) + padded(textSize + 1);
    return true;
}

}  // namespace binder_host

namespace {

// Reads one fixed-size item; a short read fails and moves nothing.
template <typename T>
binder_status_t readValue(const AParcel* parcel, T* value) {
    if (parcel == nullptr || value == nullptr) return STATUS_UNEXPECTED_NULL;
    if (remaining(parcel) < padded(sizeof(T))) return STATUS_NOT_ENOUGH_DATA;
    std::memcpy(value, parcel->data.data() + parcel->position, sizeof(T));
    parcel->position += padded(sizeof(T));
    return STATUS_OK;
}

// The status for an allocator that refused: a null is refused as null, anything else because
// the storage could not be had.
binder_status_t refused(int32_t length) {
    return length < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
}

// Writes a length-prefixed run of bytes (and an optional closing zero) as one item, straight
// into the parcel, so that a failed write leaves nothing half-written.
binder_status_t writeLengthPrefixed(AParcel* parcel, int32_t length, const void* bytes,
                                    bool closingZero) {
    // A null value is its length alone, -1, with neither bytes nor a closing zero after it.
    if (length < 0) return writeItem(parcel, &length, sizeof(length));
    const size_t count = static_cast<size_t>(length);
    binder_status_t status;
    uint8_t* out =
        binder_host::reserveItem(parcel, sizeof(length) + count + (closingZero ? 1 : 0), &status);
    // Length, bytes and closing zero were reserved together, so nothing below can fail. "hello"
    // needs 4 + 5 + 1 = 10 bytes and takes 12; an empty string takes 8, an empty byte array 4.
    if (out == nullptr) return status;
    std::memcpy(out, &length, sizeof(length));
    if (count > 0) std::memcpy(out + sizeof(length), bytes, count);
    if (closingZero) out[sizeof(length) + count] = 0;
    return STATUS_OK;
}

}  // namespace

BINDER_API AParcel* AParcel_create(void) { return binder_host::newParcel(); }

BINDER_API void AParcel_delete(AParcel* parcel) { binder_host::deleteParcel(parcel); }

BINDER_API int32_t AParcel_getDataSize(const AParcel* parcel) {
    return parcel != nullptr ? static_cast<int32_t>(parcel->data.size()) : 0;
}

BINDER_API int32_t AParcel_getDataPosition(const AParcel* parcel) {
    return parcel != nullptr ? static_cast<int32_t>(parcel->position) : 0;
}

BINDER_API binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    if (position < 0) return STATUS_BAD_VALUE;
    // A position past the end of the data is accepted; a later write there fills the gap with
    // zeros.
    parcel->position = static_cast<size_t>(position);
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_reset(AParcel* parcel) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    // This is clear(), not reset(): a write limit set on the parcel outlives the call.
    parcel->clear();
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
    return writeItem(parcel, &value, sizeof(value));
}

BINDER_API binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value) {
    return writeItem(parcel, &value, sizeof(value));
}

BINDER_API binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value) {
    return writeItem(parcel, &value, sizeof(value));
}

BINDER_API binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
    return AParcel_writeInt32(parcel, value ? 1 : 0);
}

BINDER_API binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
    return readValue(parcel, value);
}

BINDER_API binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
    return readValue(parcel, value);
}

BINDER_API binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
    return readValue(parcel, value);
}

BINDER_API binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
    // Checked here because readValue only sees the address of `raw`. Reading takes 4 bytes, and
    // any value but 0 counts as true.
    if (value == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t raw = 0;
    binder_status_t status = readValue(parcel, &raw);
    if (status == STATUS_OK) *value = raw != 0;
    return status;
}

BINDER_API binder_status_t AParcel_writeString(AParcel* parcel, const char* string,
                                               int32_t length) {
    // A null pointer writes a null string whatever the length says, while a length of 0 with a
    // real pointer writes an empty one.
    if (string == nullptr || length == -1) return writeLengthPrefixed(parcel, -1, nullptr, false);
    if (length < 0) return STATUS_BAD_VALUE;
    return writeLengthPrefixed(parcel, length, string, true);
}

// The allocator is asked for the length plus one, for the closing zero, and is told -1 for a null
// string, which it may refuse by returning false. On failure the position goes back to the length,
// so the caller can try to read the item another way.
BINDER_API binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                              AParcel_stringAllocator allocator) {
    if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
    const size_t start = parcel->position;
    int32_t length = 0;
    binder_status_t status = readValue(parcel, &length);
    if (status != STATUS_OK) return status;
    auto fail = [&](binder_status_t code) {
        parcel->position = start;
        return code;
    };
    if (length < -1) return fail(STATUS_BAD_VALUE);
    if (length == -1) {
        char* ignored = nullptr;
        return allocator(stringData, -1, &ignored) ? STATUS_OK : fail(STATUS_UNEXPECTED_NULL);
    }
    // The whole string must be in the parcel before the allocator is asked for any storage.
    const size_t textSize = static_cast<size_t>(length);
    if (remaining(parcel) < padded(textSize + 1)) return fail(STATUS_NOT_ENOUGH_DATA);
    const uint8_t* text = parcel->data.data() + parcel->position;
    // The zero must stand right after the text, where the length says it ends; zeros within the
    // text are let through.
    if (text[textSize] != 0) return fail(STATUS_BAD_VALUE);
    char* buffer = nullptr;
    if (!allocator(stringData, length + 1, &buffer) || buffer == nullptr) {
        return fail(refused(length));
    }
    std::memcpy(buffer, text, textSize);
    buffer[textSize] = '\0';
    parcel->position += padded(textSize + 1);
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData,
                                                  int32_t length) {
    // Unlike a string, a null pointer does not stand for a null array here: only a length of -1
    // does. Null with length 0 writes an empty array, and null with a positive length is refused.
    if (length < -1 || (length > 0 && arrayData == nullptr)) return STATUS_BAD_VALUE;
    return writeLengthPrefixed(parcel, length, arrayData, false);
}

BINDER_API binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                                 AParcel_byteArrayAllocator allocator) {
    if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
    const size_t start = parcel->position;
    int32_t length = 0;
    binder_status_t status = readValue(parcel, &length);
    if (status != STATUS_OK) return status;
    auto fail = [&](binder_status_t code) {
        parcel->position = start;
        return code;
    };
    if (length < -1) return fail(STATUS_BAD_VALUE);
    int8_t* buffer = nullptr;
    if (length == -1) {
        return allocator(arrayData, -1, &buffer) ? STATUS_OK : fail(STATUS_UNEXPECTED_NULL);
    }
    const size_t count = static_cast<size_t>(length);
    if (remaining(parcel) < padded(count)) return fail(STATUS_NOT_ENOUGH_DATA);
    // An empty array may come back without a buffer, since nothing will be copied into it.
    if (!allocator(arrayData, length, &buffer) || (count > 0 && buffer == nullptr)) {
        return fail(refused(length));
    }
    if (count > 0) std::memcpy(buffer, parcel->data.data() + parcel->position, count);
    parcel->position += padded(count);
    return STATUS_OK;
}

BINDER_API binder_status_t
AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                             AParcel_writeParcelableElement elementWriter) {
    if (length < -1) return STATUS_BAD_VALUE;
    if (length > 0 && elementWriter == nullptr) return STATUS_UNEXPECTED_NULL;
    // A null array is just the length -1, for which the loop does not run. If an element fails,
    // the length and the elements before it stay in the parcel.
    binder_status_t status = AParcel_writeInt32(parcel, length);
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
    const size_t start = parcel->position;
    int32_t length = 0;
    binder_status_t status = readValue(parcel, &length);
    if (status != STATUS_OK) return status;
    auto fail = [&](binder_status_t code) {
        parcel->position = start;
        return code;
    };
    if (length < -1) return fail(STATUS_BAD_VALUE);
    if (length == -1) {
        return allocator(arrayData, -1) ? STATUS_OK : fail(STATUS_UNEXPECTED_NULL);
    }
    // Every element occupies at least one 4-byte item, so a count the remaining data cannot
    // hold is refused before the allocator makes room for it.
    if (static_cast<size_t>(length) > remaining(parcel) / 4) {
        return fail(STATUS_NOT_ENOUGH_DATA);
    }
    if (!allocator(arrayData, length)) return fail(refused(length));
    for (int32_t index = 0; index < length; ++index) {
        status = elementReader(parcel, arrayData, static_cast<size_t>(index));
        // Only the position is undone: elements read before the failure stay in the caller's
        // array.
        if (status != STATUS_OK) return fail(status);
    }
    return STATUS_OK;
}

// Writes two words, a flag for non-null and the slot in `objects`, and records the offset of the
// item in that slot. After an int32 and one binder, the next binder writes {1, 1} at offset 12 and
// slot 1 remembers 12. The parcel takes a reference of its own; the caller keeps theirs.
BINDER_API binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    const size_t offset = parcel->position;
    const int32_t item[2] = {binder != nullptr ? 1 : 0,
                             static_cast<int32_t>(parcel->objects.size())};
    if (binder != nullptr) {
        try {
            // Done before the bytes are written, so that push_back below cannot throw and leave an
            // item whose slot does not exist.
            parcel->objects.reserve(parcel->objects.size() + 1);
        } catch (const std::bad_alloc&) {
            return STATUS_NO_MEMORY;
        }
    }
    binder_status_t status = writeItem(parcel, item, sizeof(item));
    if (status != STATUS_OK || binder == nullptr) return status;
    AIBinder_incStrong(binder);
    parcel->objects.push_back(AParcel::Object{offset, binder});
    return STATUS_OK;
}

// On success a binder comes with a new strong reference for the caller to release, while the
// parcel keeps its own. A refused item leaves the position where it was.
BINDER_API binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    if (parcel == nullptr || binder == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t item[2] = {0, 0};
    if (remaining(parcel) < sizeof(item)) return STATUS_NOT_ENOUGH_DATA;
    std::memcpy(item, parcel->data.data() + parcel->position, sizeof(item));
    AIBinder* found = nullptr;
    if (item[0] == 1) {
        // Only a slot that was really written at this offset names a binder: bytes alone can
        // never conjure one up.
        const auto slot = static_cast<size_t>(item[1]);
        if (item[1] < 0 || slot >= parcel->objects.size() ||
            parcel->objects[slot].offset != parcel->position) {
            return STATUS_BAD_TYPE;
        }
        found = parcel->objects[slot].binder;
    } else if (item[0] != 0) {
        return STATUS_BAD_TYPE;
    }
    parcel->position += sizeof(item);
    AIBinder_incStrong(found);
    *binder = found;
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
    if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
    binder_status_t result = AParcel_writeInt32(parcel, status->exception);
    // An OK status is the exception word alone; otherwise the message and the code follow, in the
    // order AParcel_readStatusHeader expects.
    if (result != STATUS_OK || status->exception == EX_NONE) return result;
    result = AParcel_writeString(parcel, status->message.data(),
                                 static_cast<int32_t>(status->message.size()));
    if (result != STATUS_OK) return result;
    return AParcel_writeInt32(parcel, status->code);
}

BINDER_API binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
    if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
    const size_t start = parcel->position;
    int32_t exception = EX_NONE;
    binder_status_t result = AParcel_readInt32(parcel, &exception);
    if (result != STATUS_OK) return result;
    std::string message;
    int32_t code = 0;
    if (exception != EX_NONE) {
        // The message of a status may be null on the wire.
        auto nullableString = [](void* data, int32_t length, char** buffer) {
            // Accepting the null without touching the buffer leaves `message` empty.
            if (length < 0) return true;
            return ndk::AParcel_stdStringAllocator(data, length, buffer);
        };
        result = AParcel_readString(parcel, &message, nullableString);
        if (result == STATUS_OK) result = AParcel_readInt32(parcel, &code);
        // A failed transaction that claims success cannot be represented faithfully.
        if (result == STATUS_OK && exception == EX_TRANSACTION_FAILED && code == STATUS_OK) {
            result = STATUS_BAD_VALUE;
        }
        if (result != STATUS_OK) {
            parcel->position = start;
            return result;
        }
    }
    // Made only after the whole header has been read, so a bad header has no status to free. The
    // caller owns the result, and `*status` is set only on success.
    AStatus* made = binder_host::newStatus();
    if (made == nullptr) {
        parcel->position = start;
        return STATUS_NO_MEMORY;
    }
    made->exception = exception;
    made->code = exception == EX_NONE ? 0 : code;
    // A new status has no message, and an OK one never carries any.
    if (exception != EX_NONE) made->message = std::move(message);
    *status = made;
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start,
                                           size_t len) {
    if (parcel == nullptr || (buffer == nullptr && len > 0)) return STATUS_UNEXPECTED_NULL;
    // The bytes of a binder item hold only a slot number, which means nothing without this
    // parcel's table.
    if (!parcel->objects.empty()) return STATUS_INVALID_OPERATION;
    // Written as a subtraction because start + len could wrap. With 100 bytes of data and start
    // 90, a length of 20 exceeds the 10 left.
    if (start > parcel->data.size() || len > parcel->data.size() - start) return STATUS_BAD_VALUE;
    if (len > 0) std::memcpy(buffer, parcel->data.data() + start, len);
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len) {
    if (parcel == nullptr || (buffer == nullptr && len > 0)) return STATUS_UNEXPECTED_NULL;
    if (len > AParcel::kMaxSize) return STATUS_BAD_VALUE;
    // A length over the maximum is refused before this, with the old contents intact; from here on
    // they are gone, even if the copy fails. The table is now empty, so a non-null binder item
    // among the new bytes reads as STATUS_BAD_TYPE. The position is 0, ready for reading.
    parcel->clear();
    return parcel->data.assign(buffer, len) ? STATUS_OK : STATUS_NO_MEMORY;
}
