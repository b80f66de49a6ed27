#include "parcel/Parcel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include "binder/Status.h"
#include "parcel/Utf16.h"
#include "support/CopyBytes.h"
#include "support/RecycleBin.h"
#include "support/SymbolAttributes.h"

using binder_host::padded;
using binder_host::remaining;
using binder_host::writeItem;

AParcel::~AParcel() { clear(); }

void AParcel::clear() {
    for (const Object& object : objects) AIBinder_decStrong(object.binder);
    objects.clear();
    for (const Descriptor& descriptor : descriptors) close(descriptor.fd);
    descriptors.clear();
    data.clear();
    position = 0;
}

void AParcel::reset() {
    clear();
    // A kept parcel may next go over another connection, or none.
    data.stopSendingThrough();
    writeLimit = kMaxSize;
    preparedFor = nullptr;
}

binder_status_t AParcel::copyFrom(const AParcel& other) {
    clear();
    if (!data.assign(other.data.data(), other.data.size())) return STATUS_NO_MEMORY;
    try {
        objects.reserve(other.objects.size());
        descriptors.reserve(other.descriptors.size());
    } catch (const std::bad_alloc&) {
        data.clear();
        return STATUS_NO_MEMORY;
    }
    for (const Object& object : other.objects) {
        AIBinder_incStrong(object.binder);
        objects.push_back(object);
    }
    // Each side owns its descriptors: the copy holds duplicates, closed with it.
    for (const Descriptor& descriptor : other.descriptors) {
        binder_status_t status = STATUS_OK;
        const int fd = binder_host::duplicateDescriptor(descriptor.fd, &status);
        if (fd < 0) {
            clear();
            return status;
        }
        descriptors.push_back(Descriptor{descriptor.offset, fd});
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
constexpr size_t kKeptObjectCapacity = 64;

}  // namespace

AParcel* newParcel() {
    if (AParcel* kept = ParcelBin::take()) return kept;
    if (AParcel* kept = LargeParcelBin::take()) return kept;
    return new (std::nothrow) AParcel();
}

void deleteParcel(AParcel* parcel) {
    if (parcel == nullptr) return;
    if (parcel->data.capacity() <= kKeptLargeDataCapacity &&
        parcel->objects.capacity() <= kKeptObjectCapacity) {
        parcel->reset();
        // Taken after the reset, which lets go of storage in a region.
        const size_t capacity = parcel->data.capacity();
        if (capacity <= kKeptDataCapacity ? ParcelBin::keep(parcel)
                                          : LargeParcelBin::keep(parcel)) {
            return;
        }
    }
    delete parcel;
}

namespace {

// Makes room for `size` bytes at the position, plus zero padding to 4 when asked for.
uint8_t* reserve(AParcel* parcel, size_t size, bool pad, binder_status_t* status) {
    *status = STATUS_NO_MEMORY;
    if (parcel == nullptr) {
        *status = STATUS_UNEXPECTED_NULL;
        return nullptr;
    }
    const size_t start = parcel->position;
    const size_t total = pad ? padded(size) : size;
    if (total < size || start > AParcel::kMaxSize || total > AParcel::kMaxSize - start) {
        return nullptr;
    }
    const size_t end = start + total;
    if (end > parcel->writeLimit) return nullptr;
    const size_t oldSize = parcel->data.size();
    if (end > oldSize) {
        if (!parcel->data.resizeForWrite(end)) return nullptr;
        // A write past the end leaves zeros between, never bytes an earlier use left.
        if (start > oldSize) std::memset(parcel->data.data() + oldSize, 0, start - oldSize);
    }
    uint8_t* out = parcel->data.data() + start;
    // Only the padding needs zeroing, and it lies in the item's last word: the caller fills
    // the rest.
    if (total > size) {
        const uint32_t zero = 0;
        std::memcpy(out + total - sizeof(zero), &zero, sizeof(zero));
    }
    parcel->position = end;
    *status = STATUS_OK;
    return out;
}

}  // namespace

uint8_t* reserveItem(AParcel* parcel, size_t size, binder_status_t* status) {
    return reserve(parcel, size, true, status);
}

binder_status_t writeItem(AParcel* parcel, const void* bytes, size_t size) {
    binder_status_t status;
    uint8_t* out = reserveItem(parcel, size, &status);
    if (out != nullptr && size > 0) std::memcpy(out, bytes, size);
    return status;
}

binder_status_t writeCounted(AParcel* parcel, int32_t count, const void* bytes, size_t byteCount) {
    if (count < 0) return writeItem(parcel, &count, sizeof(count));
    // A count near 2^31 of 8-byte elements still fits size_t; the parcel's size limit refuses it.
    binder_status_t status;
    uint8_t* out = reserveItem(parcel, sizeof(count) + byteCount, &status);
    if (out == nullptr) return status;
    std::memcpy(out, &count, sizeof(count));
    if (byteCount > 0) copyBytes(out + sizeof(count), bytes, byteCount);
    return STATUS_OK;
}

void fillStringItem(uint8_t* out, const char* text, size_t size, size_t units) {
    const auto length = static_cast<int32_t>(units);
    // The last word holds the closing zero unit, and the padding when there is any; the text
    // may fill its first half.
    const uint32_t zero = 0;
    std::memcpy(out + stringItemSize(units) - sizeof(zero), &zero, sizeof(zero));
    std::memcpy(out, &length, sizeof(length));
    encodeUtf16(text, size, units, out + sizeof(length));
}

binder_status_t writeStringItem(AParcel* parcel, const char* text, size_t size) {
    // Text is ASCII as a rule, and then has as many units as bytes. A string written at the end
    // of the data, into storage it has already, is widened straight into it and checked as it
    // goes, and the data grows over it only when it was ASCII: nothing to undo otherwise. Any
    // other string is measured first and gets its room after, as it must in the middle of the
    // data, where a room too long would reach over the bytes after the item.
    const size_t start = parcel->position;
    const size_t itemSize = stringItemSize(size);
    ParcelData& data = parcel->data;
    if (start == data.size() && itemSize <= data.capacity() - start) {
        const size_t end = start + itemSize;
        if (end <= parcel->writeLimit && end <= AParcel::kMaxSize) {
            uint8_t* out = data.data() + start;
            // The last word holds the closing zero unit and any padding; the text may fill its
            // first half, so it goes first.
            const uint32_t zero = 0;
            std::memcpy(out + itemSize - sizeof(zero), &zero, sizeof(zero));
            const auto length = static_cast<int32_t>(size);
            std::memcpy(out, &length, sizeof(length));
            if (encodeAsciiUtf16(text, size, out + sizeof(length))) {
                data.resizeForWrite(end);
                parcel->position = end;
                return STATUS_OK;
            }
        }
    }
    size_t units = 0;
    if (!measureUtf8(text, size, &units)) return STATUS_BAD_VALUE;
    // The UTF-16 of a string whose length fits int32 may not: the parcel's limit refuses it.
    binder_status_t status;
    uint8_t* out = reserve(parcel, stringItemSize(units), false, &status);
    if (out == nullptr) return status;
    fillStringItem(out, text, size, units);
    return STATUS_OK;
}

int duplicateDescriptor(int fd, binder_status_t* status) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) *status = errno == EBADF ? STATUS_BAD_VALUE : STATUS_NO_MEMORY;
    return copy;
}

bool encodeStringItem(const std::string& text, std::string* item) {
    size_t units = 0;
    if (!measureUtf8(text.data(), text.size(), &units)) return false;
    item->assign(stringItemSize(units), '\0');
    fillStringItem(reinterpret_cast<uint8_t*>(item->data()), text.data(), text.size(), units);
    return true;
}

bool skipInterfaceToken(const AParcel* parcel, const std::string& tokenItem) {
    if (parcel == nullptr || tokenItem.empty() || remaining(parcel) < tokenItem.size() ||
        std::memcmp(parcel->data.data() + parcel->position, tokenItem.data(), tokenItem.size()) !=
            0) {
        return false;
    }
    parcel->position += tokenItem.size();
    return true;
}

}  // namespace binder_host

using binder_host::readFixed;
using binder_host::refused;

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
    parcel->position = static_cast<size_t>(position);
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_reset(AParcel* parcel) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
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

BINDER_API binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value) {
    return writeItem(parcel, &value, sizeof(value));
}

BINDER_API binder_status_t AParcel_writeFloat(AParcel* parcel, float value) {
    return writeItem(parcel, &value, sizeof(value));
}

BINDER_API binder_status_t AParcel_writeDouble(AParcel* parcel, double value) {
    return writeItem(parcel, &value, sizeof(value));
}

BINDER_API binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
    return AParcel_writeInt32(parcel, value ? 1 : 0);
}

BINDER_API binder_status_t AParcel_writeChar(AParcel* parcel, char16_t value) {
    return AParcel_writeInt32(parcel, static_cast<int32_t>(value));
}

BINDER_API binder_status_t AParcel_writeByte(AParcel* parcel, int8_t value) {
    return AParcel_writeInt32(parcel, value);
}

BINDER_API binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
    return readFixed(parcel, value);
}

BINDER_API binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
    return readFixed(parcel, value);
}

BINDER_API binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
    return readFixed(parcel, value);
}

BINDER_API binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value) {
    return readFixed(parcel, value);
}

BINDER_API binder_status_t AParcel_readFloat(const AParcel* parcel, float* value) {
    return readFixed(parcel, value);
}

BINDER_API binder_status_t AParcel_readDouble(const AParcel* parcel, double* value) {
    return readFixed(parcel, value);
}

BINDER_API binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
    if (value == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t raw = 0;
    binder_status_t status = readFixed(parcel, &raw);
    if (status == STATUS_OK) *value = raw != 0;
    return status;
}

// A char or byte travels widened to an int32; its low bits are the value, as a device reads it.
BINDER_API binder_status_t AParcel_readChar(const AParcel* parcel, char16_t* value) {
    if (value == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t raw = 0;
    binder_status_t status = readFixed(parcel, &raw);
    if (status == STATUS_OK) *value = static_cast<char16_t>(raw);
    return status;
}

BINDER_API binder_status_t AParcel_readByte(const AParcel* parcel, int8_t* value) {
    if (value == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t raw = 0;
    binder_status_t status = readFixed(parcel, &raw);
    if (status == STATUS_OK) *value = static_cast<int8_t>(raw);
    return status;
}

BINDER_API binder_status_t AParcel_writeString(AParcel* parcel, const char* string,
                                               int32_t length) {
    // A null pointer with a length would write a null the caller did not ask for.
    if (string == nullptr && length != -1) return STATUS_BAD_VALUE;
    if (string == nullptr || length == -1) return binder_host::writeCounted(parcel, -1, nullptr, 0);
    if (length < 0) return STATUS_BAD_VALUE;
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder_host::writeStringItem(parcel, string, static_cast<size_t>(length));
}

BINDER_API binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                              AParcel_stringAllocator allocator) {
    if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder_host::readStringItem(parcel, [&](int32_t length, char** buffer) {
        return allocator(stringData, length, buffer);
    });
}

BINDER_API binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    const size_t offset = parcel->position;
    const int32_t item[2] = {
        binder != nullptr ? binder_host::kBinderItem : binder_host::kNullObjectItem,
        static_cast<int32_t>(parcel->objects.size())};
    if (binder != nullptr) {
        try {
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

BINDER_API binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    if (parcel == nullptr || binder == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t item[2] = {0, 0};
    if (remaining(parcel) < sizeof(item)) return STATUS_NOT_ENOUGH_DATA;
    std::memcpy(item, parcel->data.data() + parcel->position, sizeof(item));
    AIBinder* found = nullptr;
    if (item[0] == binder_host::kBinderItem) {
        // Only a slot that was really written at this offset names a binder: bytes alone can
        // never conjure one up.
        const auto slot = static_cast<size_t>(item[1]);
        if (item[1] < 0 || slot >= parcel->objects.size() ||
            parcel->objects[slot].offset != parcel->position) {
            return STATUS_BAD_TYPE;
        }
        found = parcel->objects[slot].binder;
    } else if (item[0] != binder_host::kNullObjectItem) {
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
    if (result != STATUS_OK || status->exception == EX_NONE) return result;
    // A device converts the message to UTF-16, and one that is not UTF-8 converts to nothing:
    // the status itself still travels.
    size_t units = 0;
    const bool text =
        binder_host::measureUtf8(status->message.data(), status->message.size(), &units);
    result = AParcel_writeString(parcel, status->message.data(),
                                 text ? static_cast<int32_t>(status->message.size()) : 0);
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
    if (!parcel->objects.empty() || !parcel->descriptors.empty()) return STATUS_INVALID_OPERATION;
    if (start > parcel->data.size() || len > parcel->data.size() - start) return STATUS_BAD_VALUE;
    if (len > 0) std::memcpy(buffer, parcel->data.data() + start, len);
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len) {
    if (parcel == nullptr || (buffer == nullptr && len > 0)) return STATUS_UNEXPECTED_NULL;
    if (len > AParcel::kMaxSize) return STATUS_BAD_VALUE;
    parcel->clear();
    return parcel->data.assign(buffer, len) ? STATUS_OK : STATUS_NO_MEMORY;
}

namespace {

// Whether the object item at `offset` lies inside [start, end); false, with *cut set, when the
// range takes only part of it.
bool objectInRange(size_t offset, size_t start, size_t end, bool* cut) {
    const size_t itemEnd = offset + binder_host::kObjectItemSize;
    if (offset >= end || itemEnd <= start) return false;
    if (offset < start || itemEnd > end) *cut = true;
    return true;
}

}  // namespace

BINDER_API binder_status_t AParcel_appendFrom(const AParcel* from, AParcel* to, int32_t start,
                                              int32_t size) {
    if (from == nullptr || to == nullptr) return STATUS_UNEXPECTED_NULL;
    if (start < 0 || size < 0 || static_cast<size_t>(start) > from->data.size() ||
        static_cast<size_t>(size) > from->data.size() - static_cast<size_t>(start)) {
        return STATUS_BAD_VALUE;
    }
    const size_t begin = static_cast<size_t>(start);
    const size_t end = begin + static_cast<size_t>(size);
    // What comes along is gathered first: `from` may be `to`, whose tables grow below.
    std::vector<AParcel::Object> binders;
    std::vector<AParcel::Descriptor> descriptors;
    bool cut = false;
    try {
        for (const AParcel::Object& object : from->objects) {
            if (objectInRange(object.offset, begin, end, &cut)) binders.push_back(object);
        }
        for (const AParcel::Descriptor& descriptor : from->descriptors) {
            if (objectInRange(descriptor.offset, begin, end, &cut)) {
                descriptors.push_back(descriptor);
            }
        }
        to->objects.reserve(to->objects.size() + binders.size());
        to->descriptors.reserve(to->descriptors.size() + descriptors.size());
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    // Half an object would be bytes that name a slot nothing backs.
    if (cut) return STATUS_BAD_VALUE;
    std::vector<uint8_t> bytes(from->data.data() + begin, from->data.data() + end);

    // The descriptors are duplicated before anything is written, so a failure leaves `to` as it
    // was and closes what it opened.
    binder_status_t status = STATUS_OK;
    for (size_t index = 0; index < descriptors.size(); ++index) {
        descriptors[index].fd = binder_host::duplicateDescriptor(descriptors[index].fd, &status);
        if (descriptors[index].fd < 0) {
            for (size_t opened = 0; opened < index; ++opened) close(descriptors[opened].fd);
            return status;
        }
    }
    const size_t destination = to->position;
    uint8_t* out = binder_host::reserve(to, bytes.size(), false, &status);
    if (out == nullptr) {
        for (const AParcel::Descriptor& descriptor : descriptors) close(descriptor.fd);
        return status;
    }
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    // Each object gets a slot in `to`, and its item names that slot.
    auto place = [&](size_t sourceOffset, size_t slot) {
        const size_t offset = destination + (sourceOffset - begin);
        const auto slotValue = static_cast<int32_t>(slot);
        std::memcpy(to->data.data() + offset + sizeof(int32_t), &slotValue, sizeof(slotValue));
        return offset;
    };
    for (const AParcel::Object& object : binders) {
        AIBinder_incStrong(object.binder);
        to->objects.push_back(
            AParcel::Object{place(object.offset, to->objects.size()), object.binder});
    }
    for (const AParcel::Descriptor& descriptor : descriptors) {
        to->descriptors.push_back(
            AParcel::Descriptor{place(descriptor.offset, to->descriptors.size()), descriptor.fd});
    }
    return STATUS_OK;
}
