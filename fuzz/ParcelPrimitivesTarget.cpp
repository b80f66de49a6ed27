// A program of parcel reads and position moves over arbitrary bytes, for every kind a parcel
// carries. Each read either consumes
// exactly its item, which must match the bytes, or fails and moves nothing; an allocator is
// never asked for more than the data that remains could hold (for a string, the UTF-8 of the
// UTF-16 units that remain).
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_parcelable_utils.h>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "InputFormats.h"
#include "LiveCountsCheck.h"

namespace zq_fuzz {
namespace {

// Rounds a byte count up to the next multiple of 4 by adding 3 and clearing the two low bits: 0
// stays 0, 4 stays 4, 5 becomes 8. Items and payloads end on such a boundary, so the position
// checks add padded sizes.
constexpr int32_t padded(int32_t size) { return (size + 3) & ~3; }

// How much data the parcel still has at its current position, which is asked for at the moment of
// the call. The allocators rely on this, since they run in the middle of a read.
int32_t remainingBytes(const AParcel* parcel) {
    const int32_t remaining = AParcel_getDataSize(parcel) - AParcel_getDataPosition(parcel);
    // setPosition can leave the position beyond the data, for example at 100 of 40, and the
    // difference is then -60. The clamp turns that into "nothing left", so the limits computed
    // from it never go negative.
    return remaining > 0 ? remaining : 0;
}

// The most UTF-8 bytes that `bytes` of UTF-16 can turn into: three for each unit.
int32_t mostUtf8Of(int32_t bytes) { return 3 * (bytes / 2); }

// The string item at `at` as the layout defines it, worked out here apart from the platform:
// its length in UTF-16 units, the units, a closing zero unit, padding. True, with the text as
// UTF-8 and the item's size, when it is all in `data` and every surrogate is paired.
bool stringItemAt(const std::vector<uint8_t>& data, int32_t at, std::string* text,
                  int32_t* itemSize) {
    // The sign is tested before the cast, because a negative position would turn into a huge
    // size_t. Passing this test also means that `at` lies within the data, which the subtraction
    // below needs.
    if (at < 0 || static_cast<size_t>(at) + 4 > data.size()) return false;
    int32_t units = 0;
    // Positions need not be multiples of 4, so the length is copied out rather than read through
    // an int32 pointer.
    std::memcpy(&units, data.data() + at, sizeof(units));
    // A null string, length -1, is not a string item here either. Callers that accept nulls test
    // for -1 on their own.
    if (units < 0) return false;
    // The length field, then the units and the closing zero unit rounded up to 4 bytes. With 3
    // units that is 4 + (8 + 3) / 4 * 4 = 12, and with 2 units, whose 6 bytes get 2 bytes of
    // padding, it is 12 as well.
    const size_t size = 4 + ((static_cast<size_t>(units) + 1) * 2 + 3) / 4 * 4;
    // Compared by subtraction, so that a large size is not added to the position first. `at` is
    // known to be at most data.size() - 4 by now.
    if (data.size() - static_cast<size_t>(at) < size) return false;
    const uint8_t* unit = data.data() + at + 4;
    auto unitAt = [unit](size_t index) {
        // Puts a unit together from its two bytes, low byte first, which works at an odd address
        // too.
        return static_cast<uint32_t>(unit[2 * index] | (unit[2 * index + 1] << 8));
    };
    // The unit after the counted ones has to be zero. Zero units among the counted ones are fine
    // and end up as zero bytes in the text, since the length comes from the count and not from a
    // terminator.
    if (unitAt(static_cast<size_t>(units)) != 0) return false;
    // The text is filled as the units are decoded, so a false returned from the loop can leave a
    // partial text behind. Callers may use it only after true.
    text->clear();
    for (size_t index = 0; index < static_cast<size_t>(units); ++index) {
        uint32_t code = unitAt(index);
        // A low surrogate is legal only behind a high one, and those are consumed as a pair below,
        // so one met here stands alone.
        if (code >= 0xdc00 && code <= 0xdfff) return false;
        if (code >= 0xd800 && code <= 0xdbff) {
            // A high surrogate in the last counted place has no partner. Without this test the
            // closing zero unit would be taken for one.
            if (index + 1 >= static_cast<size_t>(units)) return false;
            // The increment consumes the second half of the pair, so that the loop goes on behind
            // it.
            const uint32_t low = unitAt(++index);
            if (low < 0xdc00 || low > 0xdfff) return false;
            // Each half carries ten bits of the code point above 0x10000. For 0xd83d 0xde00 this
            // is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        // From here on the code point is written as one to four UTF-8 bytes, by its size. The lead
        // byte takes the top bits and each following byte takes six more under the 0x80 mark.
        if (code < 0x80) {
            text->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            // Two bytes: 0xe9 becomes 0xc3 0xa9.
            text->push_back(static_cast<char>(0xc0 | (code >> 6)));
            text->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else if (code < 0x10000) {
            // Three bytes: 0x20ac becomes 0xe2 0x82 0xac. This is the worst case for a single unit
            // and the reason mostUtf8Of multiplies by three.
            text->push_back(static_cast<char>(0xe0 | (code >> 12)));
            text->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            text->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            // Four bytes, reached only through a surrogate pair: 0x1f600 becomes 0xf0 0x9f 0x98
            // 0x80. That is two bytes for each unit, so pairs stay below the limit of mostUtf8Of.
            text->push_back(static_cast<char>(0xf0 | (code >> 18)));
            text->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
            text->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            text->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
    }
    *itemSize = static_cast<int32_t>(size);
    // The item's size is stored only on this path, and a caller's variable keeps its old value on
    // every false.
    return true;
}

// What each check works on. `data` holds the same bytes the parcel was filled with, so a parcel
// position doubles as an index into it, and the checks compare what was read with what lies there.
// The struct holds references and a borrowed parcel, which have to outlive it.
struct Program {
    const std::vector<uint8_t>& data;
    const AParcel* parcel;
    // The program itself, shared with the loop that runs it: a position move takes its argument
    // from here, and the loop then continues behind that argument.
    FuzzInput& steps;
};

// The state an allocator sees: it records what it was asked and answers as the flags say.
struct Allocation {
    // One object serves one read. The counters start at zero, so reusing an object for a second
    // read would fail the checks on the number of calls.
    Allocation(const AParcel* readFrom, uint8_t answerFlags)
        : parcel(readFrom), flags(answerFlags) {}

    // The parcel being read, not owned. The allocators ask it how much data is left while the read
    // is under way.
    const AParcel* parcel;
    // kFlagRefuse and kFlagAcceptNull, evaluated by refuses().
    uint8_t flags;
    // How often the allocator ran. It tells an allocator that was never asked from one that was
    // asked for length 0, as `length` is 0 in both cases.
    int calls = 0;
    // The length last asked for, -1 for a null. It is recorded even when the allocator refuses, so
    // that the checks can work out the answer again afterwards.
    int32_t length = 0;
    std::string text;
    std::vector<int8_t> bytes;
    // Elements started, including one that failed, which is also the index the next element must
    // have.
    int32_t elementsRead = 0;
    // The status of the latest element read. It stays STATUS_OK when no element was read at all.
    binder_status_t elementStatus = STATUS_OK;
};

// Whether the allocator turns this length down. Refusing wins over accepting nulls: flags 3 refuse
// -1 as well, flags 2 accept it, and flags 0 accept 5 but not -1. The checks call this again after
// the read to learn what was answered, so the result may depend on nothing but the flags and the
// length.
bool refuses(const Allocation& allocation, int32_t length) {
    if ((allocation.flags & kFlagRefuse) != 0) return true;
    return length < 0 && (allocation.flags & kFlagAcceptNull) == 0;
}

// Allocator for checkStringRead. It records the request before judging it, so the checks see the
// call whatever the answer is.
bool allocateString(void* data, int32_t length, char** buffer) {
    auto* allocation = static_cast<Allocation*>(data);
    ++allocation->calls;
    allocation->length = length;
    // A string's length counts its closing zero, so 0 never comes; -1 is a null.
    FUZZ_CHECK(length == -1 || length >= 1,
               "string allocator asked for length " + std::to_string(length));
    // With 12 bytes left, at most 18 bytes may be asked for, which is three for each of six units.
    FUZZ_CHECK(length <= mostUtf8Of(remainingBytes(allocation->parcel)),
               "string allocator asked for " + std::to_string(length) + " bytes with " +
                   std::to_string(remainingBytes(allocation->parcel)) + " left");
    if (refuses(*allocation, length)) return false;
    // An accepted null gets no storage, so `buffer` is left as it was.
    if (length < 0) return true;
    // The string holds one byte less than asked for, since std::string keeps room for the closing
    // zero itself: length 1 gives an empty text. The filler makes a byte that the read leaves
    // unwritten show up when the text is compared.
    allocation->text.assign(static_cast<size_t>(length) - 1, '\x55');
    *buffer = &allocation->text[0];
    return true;
}

// Allocator for checkByteArrayRead. Unlike a string's length, 0 is a legal request here: an empty
// array counts no terminator.
bool allocateBytes(void* data, int32_t length, int8_t** buffer) {
    auto* allocation = static_cast<Allocation*>(data);
    ++allocation->calls;
    allocation->length = length;
    FUZZ_CHECK(length >= -1, "byte allocator asked for length " + std::to_string(length));
    // Every byte of the array takes one byte of data, so the length itself is the amount needed.
    FUZZ_CHECK(length <= remainingBytes(allocation->parcel),
               "byte allocator asked for " + std::to_string(length) + " bytes with " +
                   std::to_string(remainingBytes(allocation->parcel)) + " left");
    if (refuses(*allocation, length)) return false;
    if (length < 0) return true;
    // Filled with a pattern rather than zeros, so that storage the read failed to write is not
    // mistaken for zero bytes of the input.
    allocation->bytes.assign(static_cast<size_t>(length), 0x55);
    *buffer = allocation->bytes.data();
    return true;
}

// Allocator for checkParcelableArrayRead. It only answers yes or no and makes no storage, because
// readElement throws its values away.
bool allocateElements(void* data, int32_t length) {
    auto* allocation = static_cast<Allocation*>(data);
    ++allocation->calls;
    allocation->length = length;
    // Every element is at least one 4-byte item: a count the rest cannot hold has to be
    // refused before anyone makes room for it.
    FUZZ_CHECK(length >= -1, "element allocator asked for length " + std::to_string(length));
    // The division rounds down: 10 bytes left allow at most 2 elements.
    FUZZ_CHECK(length <= remainingBytes(allocation->parcel) / 4,
               "element allocator asked for " + std::to_string(length) + " elements with " +
                   std::to_string(remainingBytes(allocation->parcel)) + " bytes left");
    // A count of 0 is accepted unless kFlagRefuse is set, and -1 only with kFlagAcceptNull.
    return !refuses(*allocation, length);
}

// A small element: a marker, and a string unless the marker is even.
binder_status_t readElement(const AParcel* parcel, void* data, size_t index) {
    // The same object that allocateElements received, so the accepted count is already in it when
    // the first element arrives.
    auto* allocation = static_cast<Allocation*>(data);
    FUZZ_CHECK(index == static_cast<size_t>(allocation->elementsRead),
               "element " + std::to_string(index) + " read out of order");
    // Catches elements read for a null array, whose length is -1, as well as elements behind the
    // last one.
    FUZZ_CHECK(allocation->length >= 0 && index < static_cast<size_t>(allocation->length),
               "element " + std::to_string(index) + " read beyond the count");
    // Counted before anything is read, so a failing element is included.
    ++allocation->elementsRead;
    int32_t marker = 0;
    binder_status_t status = AParcel_readInt32(parcel, &marker);
    // Compared with zero and not with 1, because the remainder of a negative odd marker is -1. The
    // marker makes the size of an element depend on the data: 4 bytes when even, more when a
    // string follows.
    if (status == STATUS_OK && marker % 2 != 0) {
        std::string text;
        status = AParcel_readString(parcel, &text, ::ndk::AParcel_stdStringAllocator);
    }
    // Kept so that checkParcelableArrayRead can compare it with the status the whole array
    // returns.
    allocation->elementStatus = status;
    return status;
}

// The raw int32 at a position, copied because the position may be unaligned. Nothing is checked
// here: the four bytes must lie inside `data`, so callers use it after a successful read or after
// a test of their own.
int32_t int32At(const std::vector<uint8_t>& data, int32_t position) {
    int32_t value = 0;
    std::memcpy(&value, data.data() + position, sizeof(value));
    return value;
}

// A fixed-size read: on success the item's bytes, exactly; on failure nothing moves.
template <typename T>
void checkFixedRead(const Program& program, binder_status_t (*read)(const AParcel*, T*),
                    const char* name) {
    // Position and size are taken before the read, because whether the item fits has to be decided
    // from the state the read started in.
    const int32_t before = AParcel_getDataPosition(program.parcel);
    const int32_t size = AParcel_getDataSize(program.parcel);
    T value{};
    const binder_status_t status = read(program.parcel, &value);
    const int32_t after = AParcel_getDataPosition(program.parcel);
    // Types narrower than 4 bytes still occupy a whole 4-byte item: bool, char16_t and int8_t take
    // 4 bytes, int64_t and double take 8.
    constexpr int32_t kItemSize = padded(static_cast<int32_t>(sizeof(T)));
    // The position may already be beyond the data, which the first half excludes. At position 4 of
    // 10 bytes an int32 fits, but a double does not, with 6 bytes left.
    const bool fits = before <= size && size - before >= kItemSize;
    if (status != STATUS_OK) {
        // Lack of data is the only reason a fixed-size read may fail, so a failure on an item that
        // fits is an error just like a wrong status.
        FUZZ_CHECK(!fits && status == STATUS_NOT_ENOUGH_DATA,
                   std::string(name) + " failed with " + std::to_string(status) + " at " +
                       std::to_string(before) + " of " + std::to_string(size));
        FUZZ_CHECK(after == before, std::string(name) + ": a failed read moved the position");
        return;
    }
    FUZZ_CHECK(fits, std::string(name) + " succeeded past the end");
    FUZZ_CHECK(after == before + kItemSize, std::string(name) + " moved from " +
                                                std::to_string(before) + " to " +
                                                std::to_string(after));
    if constexpr (std::is_same_v<T, bool>) {
        // Any non-zero int32 counts as true, not only 1.
        FUZZ_CHECK(value == (int32At(program.data, before) != 0), "bool differs from its bytes");
    } else {
        // Compared as bytes, so that a NaN is equal to itself. A char or a byte is the low bytes
        // of its item.
        FUZZ_CHECK(std::memcmp(&value, program.data.data() + before, sizeof(T)) == 0,
                   std::string(name) + " differs from its bytes");
    }
}

// The reads that call an allocator share their position rules: a success consumes the length
// and the payload (padded), a failure moves nothing.
void checkLengthPrefixedRead(const Program& program, const Allocation& allocation,
                             binder_status_t status, int32_t before, int32_t payload,
                             const char* name) {
    // Shared by the byte, fixed-size and bool array checks. It looks only at position and
    // allocator; comparing the contents is left to the caller, which knows the element type.
    const int32_t after = AParcel_getDataPosition(program.parcel);
    if (status != STATUS_OK) {
        FUZZ_CHECK(after == before, std::string(name) + ": a failed read moved the position");
        return;
    }
    // Success needs exactly one call, also for null and empty arrays: the allocator is where the
    // reader learns of either.
    FUZZ_CHECK(allocation.calls == 1, std::string(name) + " succeeded with " +
                                          std::to_string(allocation.calls) + " allocator calls");
    // Asks refuses() again with the recorded length, which gives the same answer the allocator
    // gave during the read.
    FUZZ_CHECK(!refuses(allocation, allocation.length),
               std::string(name) + " succeeded although the allocator refused");
    // Five bytes read at position 8 must end at 8 + 4 + 8 = 20. A null or empty array has payload
    // 0 and moves by the length field alone.
    FUZZ_CHECK(after == before + 4 + padded(payload),
               std::string(name) + " moved from " + std::to_string(before) + " to " +
                   std::to_string(after) + " for " + std::to_string(payload) + " bytes");
    FUZZ_CHECK(after <= AParcel_getDataSize(program.parcel),
               std::string(name) + " ended past the data");
}

// Works out from the raw bytes what the item is, a null, a well-formed string or neither, and
// holds the read to that. This is stricter than checkLengthPrefixedRead, as it also fixes when the
// allocator must not be called.
void checkStringRead(const Program& program, uint8_t flags) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    Allocation allocation(program.parcel, flags);
    const binder_status_t status = AParcel_readString(program.parcel, &allocation, allocateString);
    const int32_t after = AParcel_getDataPosition(program.parcel);
    FUZZ_CHECK(allocation.calls <= 1, "string allocator called more than once");
    std::string expected;
    int32_t itemSize = 0;
    // Judged from the position before the read, since the parcel may have moved on by now.
    const bool wellFormed = stringItemAt(program.data, before, &expected, &itemSize);
    // The bounds are tested before int32At, which has no test of its own. A null and a well-formed
    // string exclude each other, as stringItemAt rejects negative lengths.
    const bool isNull = before >= 0 && static_cast<size_t>(before) + 4 <= program.data.size() &&
                        int32At(program.data, before) == -1;
    // The whole item is checked before the allocator is asked, and only it may refuse then.
    FUZZ_CHECK(allocation.calls == (wellFormed || isNull ? 1 : 0),
               "string allocator asked " + std::to_string(allocation.calls) +
                   " times for an item that is " + (wellFormed ? "" : "not ") + "well formed");
    if (status != STATUS_OK) {
        FUZZ_CHECK(after == before, "readString: a failed read moved the position");
        // No call means that the item was malformed, by the check above. After a call the refusal
        // is the one accepted reason for a failure.
        FUZZ_CHECK(allocation.calls == 0 || refuses(allocation, allocation.length),
                   "readString failed although its allocator gave storage");
        return;
    }
    FUZZ_CHECK(!refuses(allocation, allocation.length),
               "readString succeeded although the allocator refused");
    // Handled first, because `expected` and `itemSize` were not filled for a null.
    if (isNull) {
        FUZZ_CHECK(allocation.length == -1 && after == before + 4, "a null string read wrongly");
        return;
    }
    // The request is in UTF-8 bytes plus the closing zero, not in units: a text of the single unit
    // 0xe9 asks for 3.
    FUZZ_CHECK(allocation.length == static_cast<int32_t>(expected.size()) + 1,
               "string allocator asked for " + std::to_string(allocation.length) +
                   " bytes for a text of " + std::to_string(expected.size()));
    FUZZ_CHECK(allocation.text == expected, "string differs from its UTF-16");
    // The size comes from stringItemAt, so the closing unit and the padding must have been
    // consumed too.
    FUZZ_CHECK(after == before + itemSize && after <= AParcel_getDataSize(program.parcel),
               "readString moved from " + std::to_string(before) + " to " + std::to_string(after) +
                   " for an item of " + std::to_string(itemSize));
}

// Reads a byte array and compares both its length and its contents with the raw bytes.
void checkByteArrayRead(const Program& program, uint8_t flags) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    Allocation allocation(program.parcel, flags);
    const binder_status_t status =
        AParcel_readByteArray(program.parcel, &allocation, allocateBytes);
    FUZZ_CHECK(allocation.calls <= 1, "byte allocator called more than once");
    // Null (-1) and empty (0) both carry no payload. Without this, -1 would be padded and added to
    // the position.
    const int32_t payload = allocation.length > 0 ? allocation.length : 0;
    checkLengthPrefixedRead(program, allocation, status, before, payload, "readByteArray");
    // Contents are compared only if there are some. For an empty array the storage pointer may be
    // null, which memcmp should not be given.
    if (status == STATUS_OK && allocation.length > 0) {
        FUZZ_CHECK(int32At(program.data, before) == allocation.length,
                   "byte allocator asked for another length than the wire's");
        // The payload starts right behind the 4-byte length.
        FUZZ_CHECK(std::memcmp(allocation.bytes.data(), program.data.data() + before + 4,
                               allocation.bytes.size()) == 0,
                   "byte array differs from its bytes");
    }
}

// The elements are read by readElement with the parcel's own position, so their total size is not
// known in advance. The check therefore compares counts and statuses rather than an exact end
// position.
void checkParcelableArrayRead(const Program& program, uint8_t flags) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    Allocation allocation(program.parcel, flags);
    const binder_status_t status =
        AParcel_readParcelableArray(program.parcel, &allocation, allocateElements, readElement);
    const int32_t after = AParcel_getDataPosition(program.parcel);
    FUZZ_CHECK(allocation.calls <= 1, "element allocator called more than once");
    // The second half covers a read that began beyond the data and did not move.
    FUZZ_CHECK(after <= AParcel_getDataSize(program.parcel) || after == before,
               "parcelable array read ended past the data");
    // Once an element has failed, the position is not checked for being restored, because the
    // elements before it have already been consumed.
    if (allocation.elementStatus != STATUS_OK) {
        // Elements stop the array at the first failure, and their status is the array's.
        FUZZ_CHECK(status == allocation.elementStatus,
                   "array returned " + std::to_string(status) + " for an element's " +
                       std::to_string(allocation.elementStatus));
        return;
    }
    // Here no element failed, so the read stopped at the count, either at its own checks or at the
    // allocator's refusal.
    if (status != STATUS_OK) {
        FUZZ_CHECK(after == before, "a refused array moved the position");
        return;
    }
    FUZZ_CHECK(allocation.calls == 1 && !refuses(allocation, allocation.length),
               "array succeeded without an accepted count");
    // A null array must end with no element read, just like an empty one.
    FUZZ_CHECK(allocation.elementsRead == (allocation.length > 0 ? allocation.length : 0),
               "array read " + std::to_string(allocation.elementsRead) + " of " +
                   std::to_string(allocation.length) + " elements");
}

// A null binder is the only success that passes, and it takes 8 bytes. That is also why nothing is
// released here.
void checkStrongBinderRead(const Program& program) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    AIBinder* binder = nullptr;
    const binder_status_t status = AParcel_readStrongBinder(program.parcel, &binder);
    const int32_t after = AParcel_getDataPosition(program.parcel);
    if (status != STATUS_OK) {
        FUZZ_CHECK(after == before, "a failed binder read moved the position");
        return;
    }
    // Raw bytes carry no binder objects, so only a null can come out of them.
    FUZZ_CHECK(binder == nullptr, "a binder conjured up from bytes");
    FUZZ_CHECK(after == before + 8 && after <= AParcel_getDataSize(program.parcel),
               "binder read moved from " + std::to_string(before) + " to " + std::to_string(after));
}

// Reads a status header into a scoped status, which frees the status at the end of the check. This
// matters for the live counts taken at the end of the input.
void checkStatusHeaderRead(const Program& program) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    ::ndk::ScopedAStatus status;
    const binder_status_t read = AParcel_readStatusHeader(program.parcel, status.getR());
    const int32_t after = AParcel_getDataPosition(program.parcel);
    if (read != STATUS_OK) {
        FUZZ_CHECK(after == before, "a failed status header read moved the position");
        // getR() hands out the slot to be filled, and a failed read has to leave it empty.
        FUZZ_CHECK(status.get() == nullptr, "a failed status header read made a status");
        return;
    }
    // Tested before the two checks that look into the status.
    FUZZ_CHECK(status.get() != nullptr, "status header read without a status");
    FUZZ_CHECK(
        after > before && after <= AParcel_getDataSize(program.parcel),
        "status header read moved from " + std::to_string(before) + " to " + std::to_string(after));
    // The exception code is the first int32 of the header. The position is only held to a range,
    // since this check does not work out the header's size.
    FUZZ_CHECK(AStatus_getExceptionCode(status.get()) == int32At(program.data, before),
               "status header exception differs from its bytes");
    FUZZ_CHECK(status.isOk() == (int32At(program.data, before) == EX_NONE),
               "status header OK-ness differs from its exception");
}

// Arrays of fixed-size elements: the allocator is asked once, for a count whose elements the
// data holds whole.
template <typename T>
struct ArrayAllocation : Allocation {
    using Allocation::Allocation;
    // Storage for the array, sized by allocateArray. The base class counts and records the call.
    std::vector<T> elements;
};

// The cast must name the very type whose address was passed to the read, ArrayAllocation<T> and
// not its base, because the pointer arrives as void*.
template <typename T>
bool allocateArray(void* data, int32_t length, T** buffer) {
    auto* allocation = static_cast<ArrayAllocation<T>*>(data);
    ++allocation->calls;
    allocation->length = length;
    FUZZ_CHECK(length >= -1, "array allocator asked for length " + std::to_string(length));
    // Multiplied in 64 bits, as the product can exceed an int32: 0x20000000 elements of 8 bytes
    // would wrap to 0 in 32 bits and look as if they fitted.
    FUZZ_CHECK(length < 0 || static_cast<int64_t>(length) * static_cast<int64_t>(sizeof(T)) <=
                                 remainingBytes(allocation->parcel),
               "array allocator asked for " + std::to_string(length) + " elements of " +
                   std::to_string(sizeof(T)) + " bytes with " +
                   std::to_string(remainingBytes(allocation->parcel)) + " left");
    if (refuses(*allocation, length)) return false;
    if (length < 0) return true;
    // An empty array gets the data pointer of an empty vector, which may be null.
    allocation->elements.assign(static_cast<size_t>(length), T{});
    *buffer = allocation->elements.data();
    return true;
}

// One check for the arrays of fixed-size elements; the caller passes the read function, and T
// selects the matching allocator.
template <typename T>
void checkFixedArrayRead(const Program& program, uint8_t flags,
                         binder_status_t (*read)(const AParcel*, void*,
                                                 bool (*)(void*, int32_t, T**)),
                         const char* name) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    ArrayAllocation<T> allocation(program.parcel, flags);
    const binder_status_t status = read(program.parcel, &allocation, allocateArray<T>);
    FUZZ_CHECK(allocation.calls <= 1, std::string(name) + " called its allocator twice");
    // Three doubles give 24 bytes. allocateArray has already held the same product to the bytes
    // that remained, so it fits an int32 here.
    const int32_t payload =
        allocation.length > 0 ? allocation.length * static_cast<int32_t>(sizeof(T)) : 0;
    checkLengthPrefixedRead(program, allocation, status, before, payload, name);
    if (status == STATUS_OK && allocation.length > 0) {
        // For a null or empty array there is nothing to compare, and `payload` is 0.
        FUZZ_CHECK(int32At(program.data, before) == allocation.length,
                   std::string(name) + " asked for another count than the wire's");
        // Compared as bytes, so that NaNs in float and double arrays are equal to themselves.
        FUZZ_CHECK(std::memcmp(allocation.elements.data(), program.data.data() + before + 4,
                               static_cast<size_t>(payload)) == 0,
                   std::string(name) + " differs from its bytes");
    }
}

// Bools arrive one at a time through setBool instead of through a buffer, so the state also tracks
// how many have been set.
struct BoolArrayAllocation : Allocation {
    using Allocation::Allocation;
    // One slot for each bool: -1 until it is set, then 0 or 1. A std::vector<bool> could not hold
    // the third state.
    std::vector<int8_t> values;
    // The number of bools set so far, and so the only index setBool accepts next.
    int32_t set = 0;
};

bool allocateBools(void* data, int32_t length) {
    auto* allocation = static_cast<BoolArrayAllocation*>(data);
    ++allocation->calls;
    allocation->length = length;
    FUZZ_CHECK(length >= -1, "bool allocator asked for length " + std::to_string(length));
    // Each bool travels as a 4-byte item, so 10 bytes left allow 2 bools.
    FUZZ_CHECK(length <= remainingBytes(allocation->parcel) / 4,
               "bool allocator asked for " + std::to_string(length) + " with " +
                   std::to_string(remainingBytes(allocation->parcel)) + " bytes left");
    if (refuses(*allocation, length)) return false;
    // A null or empty array leaves `values` empty, and setBool then rejects any index.
    if (length > 0) allocation->values.assign(static_cast<size_t>(length), -1);
    return true;
}

// Takes the bools strictly in order. Together with the final count this shows that each slot was
// written exactly once.
void setBool(void* data, size_t index, bool value) {
    auto* allocation = static_cast<BoolArrayAllocation*>(data);
    FUZZ_CHECK(index == static_cast<size_t>(allocation->set) && index < allocation->values.size(),
               "bool " + std::to_string(index) + " set out of order or beyond the count");
    allocation->values[index] = value ? 1 : 0;
    ++allocation->set;
}

void checkBoolArrayRead(const Program& program, uint8_t flags) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    BoolArrayAllocation allocation(program.parcel, flags);
    const binder_status_t status =
        AParcel_readBoolArray(program.parcel, &allocation, allocateBools, setBool);
    FUZZ_CHECK(allocation.calls <= 1, "bool allocator called twice");
    const int32_t count = allocation.length > 0 ? allocation.length : 0;
    // Three bools must consume 4 + 12 = 16 bytes.
    checkLengthPrefixedRead(program, allocation, status, before, 4 * count, "readBoolArray");
    if (status != STATUS_OK) return;
    // Without this, a read that stopped early could still report success.
    FUZZ_CHECK(allocation.set == count, "a bool array read set " + std::to_string(allocation.set) +
                                            " of " + std::to_string(count));
    for (int32_t index = 0; index < count; ++index) {
        // Bool 2 lies at before + 12, behind the count and two earlier items.
        const bool expected = int32At(program.data, before + 4 + 4 * index) != 0;
        FUZZ_CHECK(allocation.values[static_cast<size_t>(index)] == (expected ? 1 : 0),
                   "bool " + std::to_string(index) + " differs from its bytes");
    }
}

// A string array asks for storage at two levels, once for the array and then once for each
// element. The base class records the array's request, and the fields here record the elements.
struct StringArrayAllocation : Allocation {
    using Allocation::Allocation;
    std::vector<std::string> texts;
    // Marks the elements that came as null, since an empty text alone would not tell a null from
    // an empty string.
    std::vector<bool> nulls;
    // Counts the element requests, nulls and refused ones included, and is the index expected
    // next.
    int32_t elementsAllocated = 0;
    // Set when a null element was turned down, which is the one reason checkStringArrayRead
    // accepts for a failure after the array got its storage.
    bool elementRefused = false;
};

bool allocateStringArray(void* data, int32_t length) {
    auto* allocation = static_cast<StringArrayAllocation*>(data);
    ++allocation->calls;
    allocation->length = length;
    FUZZ_CHECK(length >= -1, "string array allocator asked for length " + std::to_string(length));
    // The smallest element is a null, a bare 4-byte length, so the count is limited by a quarter
    // of the remaining bytes.
    FUZZ_CHECK(length <= remainingBytes(allocation->parcel) / 4,
               "string array allocator asked for " + std::to_string(length) + " with " +
                   std::to_string(remainingBytes(allocation->parcel)) + " bytes left");
    if (refuses(*allocation, length)) return false;
    // A null or empty array keeps both vectors empty, so any element request that followed would
    // fail the index check.
    if (length > 0) {
        allocation->texts.resize(static_cast<size_t>(length));
        allocation->nulls.resize(static_cast<size_t>(length));
    }
    return true;
}

// Called for each element after allocateStringArray has accepted the count. It relies on `texts`
// having its final size, because the storage it hands out lies inside that vector.
bool allocateStringElement(void* data, size_t index, int32_t length, char** buffer) {
    auto* allocation = static_cast<StringArrayAllocation*>(data);
    FUZZ_CHECK(index == static_cast<size_t>(allocation->elementsAllocated) &&
                   index < allocation->texts.size(),
               "string element " + std::to_string(index) + " out of order or beyond the count");
    FUZZ_CHECK(
        length == -1 || (length >= 1 && length <= mostUtf8Of(remainingBytes(allocation->parcel))),
        "string element allocator asked for " + std::to_string(length) + " with " +
            std::to_string(remainingBytes(allocation->parcel)) + " bytes left");
    // Counted before the answer, so that a refused element is included.
    ++allocation->elementsAllocated;
    if (length < 0) {
        allocation->nulls[index] = true;
        // kFlagRefuse is not looked at: with it set, the array itself was already refused and no
        // element should be asked for.
        if ((allocation->flags & kFlagAcceptNull) != 0) return true;
        allocation->elementRefused = true;
        return false;
    }
    // One byte less than asked for, as in allocateString: the closing zero goes where std::string
    // keeps its own.
    allocation->texts[index].assign(static_cast<size_t>(length) - 1, '\x55');
    *buffer = &allocation->texts[index][0];
    return true;
}

// After a success the array is walked again over the raw bytes, and each element is compared with
// what stringItemAt makes of it.
void checkStringArrayRead(const Program& program, uint8_t flags) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    StringArrayAllocation allocation(program.parcel, flags);
    const binder_status_t status = AParcel_readStringArray(
        program.parcel, &allocation, allocateStringArray, allocateStringElement);
    const int32_t after = AParcel_getDataPosition(program.parcel);
    FUZZ_CHECK(allocation.calls <= 1, "string array allocator called twice");
    if (status != STATUS_OK) {
        FUZZ_CHECK(after == before, "a failed string array read moved the position");
        // The elements are checked before the array's storage is asked for, so once it is given
        // only an element's own allocator can stop the read.
        const bool arrayGiven = allocation.calls == 1 && allocation.length >= 0 &&
                                !refuses(allocation, allocation.length);
        // If the array had storage and no element was refused, the failure came from the data, and
        // that should have been noticed before the first request.
        FUZZ_CHECK(!arrayGiven || allocation.elementRefused,
                   "a malformed string array reached its allocator");
        return;
    }
    FUZZ_CHECK(allocation.calls == 1 && !refuses(allocation, allocation.length),
               "string array succeeded without an accepted count");
    const int32_t count = allocation.length > 0 ? allocation.length : 0;
    FUZZ_CHECK(allocation.elementsAllocated == count,
               "string array allocated " + std::to_string(allocation.elementsAllocated) + " of " +
                   std::to_string(count));
    // The walk starts behind the count. With the count at 0 and the elements "a" and null, `at`
    // goes from 4 to 12 and then to 16.
    int32_t at = before + 4;
    for (int32_t index = 0; index < count; ++index) {
        const int32_t length = int32At(program.data, at);
        const auto slot = static_cast<size_t>(index);
        if (length == -1) {
            FUZZ_CHECK(allocation.nulls[slot], "a null element read as a string");
            // A null element is its length field only, without units, closing zero or padding.
            at += 4;
            continue;
        }
        std::string expected;
        int32_t itemSize = 0;
        // The string is decoded afresh from the raw bytes, which also gives the size needed to
        // find the next element.
        FUZZ_CHECK(stringItemAt(program.data, at, &expected, &itemSize),
                   "string element " + std::to_string(index) + " read although malformed");
        FUZZ_CHECK(!allocation.nulls[slot] && allocation.texts[slot] == expected,
                   "string element " + std::to_string(index) + " differs from its UTF-16");
        at += itemSize;
    }
    // The walk must end where the read ended. For a null or empty array that is right behind the
    // count.
    FUZZ_CHECK(after == at && after <= AParcel_getDataSize(program.parcel),
               "string array moved from " + std::to_string(before) + " to " +
                   std::to_string(after) + " for items ending at " + std::to_string(at));
}

void checkParcelFileDescriptorRead(const Program& program) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    // A start value that is neither a null (-1) nor a possible descriptor, so that a failed read
    // which wrote to it can be noticed.
    int fd = -7;
    const binder_status_t status = AParcel_readParcelFileDescriptor(program.parcel, &fd);
    const int32_t after = AParcel_getDataPosition(program.parcel);
    if (status != STATUS_OK) {
        FUZZ_CHECK(after == before && fd == -7, "a failed descriptor read moved or gave something");
        return;
    }
    // Raw bytes carry no descriptors, so only a null can come out of them.
    FUZZ_CHECK(fd == -1, "a descriptor conjured up from bytes");
    // A null descriptor takes 8 bytes of the parcel.
    FUZZ_CHECK(
        after == before + 8 && after <= AParcel_getDataSize(program.parcel),
        "descriptor read moved from " + std::to_string(before) + " to " + std::to_string(after));
}

// A holder trusts the size it reads only as far as the data backs it.
void checkParcelableHolderRead(const Program& program, uint8_t flags) {
    // The low flag bit picks the stability the holder is made with, so the same bytes can be read
    // into either kind.
    const int32_t before = AParcel_getDataPosition(program.parcel);
    ::ndk::AParcelableHolder holder((flags & 1) != 0 ? ::ndk::STABILITY_VINTF
                                                     : ::ndk::STABILITY_LOCAL);
    const binder_status_t status = holder.readFromParcel(program.parcel);
    const int32_t after = AParcel_getDataPosition(program.parcel);
    if (status != STATUS_OK) {
        FUZZ_CHECK(after == before, "a failed holder read moved the position");
        return;
    }
    // The size is the second int32 of the item. It is looked up only after a success, when these
    // bytes are known to have been read.
    const int32_t size = int32At(program.data, before + 4);
    FUZZ_CHECK(
        size >= 0 && after == before + 8 + size && after <= AParcel_getDataSize(program.parcel),
        "holder read moved from " + std::to_string(before) + " to " + std::to_string(after) +
            " for " + std::to_string(size) + " bytes");
}

// Only the count is consumed. The elements stay unread, and the vector is merely given room for
// them.
void checkResizeVector(const Program& program) {
    const int32_t before = AParcel_getDataPosition(program.parcel);
    std::vector<int32_t> vec;
    const binder_status_t status = ::ndk::AParcel_resizeVector(program.parcel, &vec);
    const int32_t after = AParcel_getDataPosition(program.parcel);
    if (status != STATUS_OK) {
        FUZZ_CHECK(after == before && vec.empty(), "a failed resize moved or sized something");
        return;
    }
    // A negative count can't pass: as a size_t it becomes far larger than any size the vector
    // could have.
    FUZZ_CHECK(
        after == before + 4 && vec.size() == static_cast<size_t>(int32At(program.data, before)),
        "resize took another count than the wire's");
    // Measured behind the count: 8 bytes left allow a vector of at most 2.
    FUZZ_CHECK(vec.size() <= static_cast<size_t>(remainingBytes(program.parcel) / 4),
               "resize took a count of " + std::to_string(vec.size()) + " with " +
                   std::to_string(remainingBytes(program.parcel)) + " bytes left");
}

// Moves the position to a place the program chooses, so that later reads start in the middle of
// items, at unaligned offsets or beyond the data.
void setPosition(const Program& program, uint8_t flags) {
    const int32_t size = AParcel_getDataSize(program.parcel);
    const int32_t current = AParcel_getDataPosition(program.parcel);
    // Kept in 64 bits, because adding to a position near INT32_MAX would overflow an int32.
    int64_t target = 0;
    // Only two bits are used, so every value is one of the four modes and `target` always gets
    // set.
    switch (static_cast<PositionMode>(flags & 3)) {
        case PositionMode::kFromStart:
            target = program.steps.takeByte();
            break;
        case PositionMode::kFromEnd:
            // Goes negative when the data is shorter than the step: 10 - 20 gives -10, which the
            // parcel has to reject.
            target = static_cast<int64_t>(size) - program.steps.takeByte();
            break;
        case PositionMode::kRaw:
            target = program.steps.takeInt32();
            break;
        case PositionMode::kRelative:
            // Subtracting 128 makes the byte a move of -128 to +127 from the current position.
            target = static_cast<int64_t>(current) + program.steps.takeByte() - 128;
            break;
    }
    // Only the top needs a clamp. The lowest targets are INT32_MIN from the raw mode and small
    // negative numbers from the others, which all fit.
    if (target > INT32_MAX) target = INT32_MAX;
    const auto position = static_cast<int32_t>(target);
    const binder_status_t status = AParcel_setDataPosition(program.parcel, position);
    if (position < 0) {
        // A rejected move must also leave the old position in place.
        FUZZ_CHECK(status == STATUS_BAD_VALUE && AParcel_getDataPosition(program.parcel) == current,
                   "a negative position was taken");
    } else {
        // Positions beyond the data are accepted as well. That is why remainingBytes clamps and
        // checkFixedRead compares the position with the size first.
        FUZZ_CHECK(status == STATUS_OK && AParcel_getDataPosition(program.parcel) == position,
                   "position " + std::to_string(position) + " not taken");
    }
}

// Splits a program byte into operation and flags, the inverse of operationByte: 58 is 2 * 27 + 4,
// a kReadString with flags 2.
void runOperation(const Program& program, uint8_t step) {
    // The quotient goes up to 255 / 27 = 9, so bits above the defined flags can be set. The users
    // of the flags mask out the bits they know.
    const uint8_t flags = step / kOperationCount;
    // The remainder is 0 to 26 and each value has a case. A new operation needs a case here and a
    // larger kOperationCount, which in turn changes what existing program bytes mean.
    switch (static_cast<ParcelOperation>(step % kOperationCount)) {
        case ParcelOperation::kReadInt32:
            return checkFixedRead<int32_t>(program, AParcel_readInt32, "readInt32");
        case ParcelOperation::kReadUint32:
            return checkFixedRead<uint32_t>(program, AParcel_readUint32, "readUint32");
        case ParcelOperation::kReadInt64:
            return checkFixedRead<int64_t>(program, AParcel_readInt64, "readInt64");
        case ParcelOperation::kReadBool:
            return checkFixedRead<bool>(program, AParcel_readBool, "readBool");
        case ParcelOperation::kReadString:
            return checkStringRead(program, flags);
        case ParcelOperation::kReadByteArray:
            return checkByteArrayRead(program, flags);
        case ParcelOperation::kReadParcelableArray:
            return checkParcelableArrayRead(program, flags);
        case ParcelOperation::kReadStrongBinder:
            return checkStrongBinderRead(program);
        case ParcelOperation::kReadStatusHeader:
            return checkStatusHeaderRead(program);
        case ParcelOperation::kSetDataPosition:
            // The one operation that takes further bytes from the program, as many as its mode
            // needs.
            return setPosition(program, flags);
        case ParcelOperation::kReadUint64:
            return checkFixedRead<uint64_t>(program, AParcel_readUint64, "readUint64");
        case ParcelOperation::kReadFloat:
            return checkFixedRead<float>(program, AParcel_readFloat, "readFloat");
        case ParcelOperation::kReadDouble:
            return checkFixedRead<double>(program, AParcel_readDouble, "readDouble");
        case ParcelOperation::kReadChar:
            return checkFixedRead<char16_t>(program, AParcel_readChar, "readChar");
        case ParcelOperation::kReadByte:
            return checkFixedRead<int8_t>(program, AParcel_readByte, "readByte");
        case ParcelOperation::kReadInt32Array:
            return checkFixedArrayRead<int32_t>(program, flags, AParcel_readInt32Array,
                                                "readInt32Array");
        case ParcelOperation::kReadUint32Array:
            return checkFixedArrayRead<uint32_t>(program, flags, AParcel_readUint32Array,
                                                 "readUint32Array");
        case ParcelOperation::kReadInt64Array:
            return checkFixedArrayRead<int64_t>(program, flags, AParcel_readInt64Array,
                                                "readInt64Array");
        case ParcelOperation::kReadUint64Array:
            return checkFixedArrayRead<uint64_t>(program, flags, AParcel_readUint64Array,
                                                 "readUint64Array");
        case ParcelOperation::kReadFloatArray:
            return checkFixedArrayRead<float>(program, flags, AParcel_readFloatArray,
                                              "readFloatArray");
        case ParcelOperation::kReadDoubleArray:
            return checkFixedArrayRead<double>(program, flags, AParcel_readDoubleArray,
                                               "readDoubleArray");
        case ParcelOperation::kReadCharArray:
            return checkFixedArrayRead<char16_t>(program, flags, AParcel_readCharArray,
                                                 "readCharArray");
        case ParcelOperation::kReadBoolArray:
            return checkBoolArrayRead(program, flags);
        case ParcelOperation::kReadStringArray:
            return checkStringArrayRead(program, flags);
        case ParcelOperation::kReadParcelFileDescriptor:
            return checkParcelFileDescriptorRead(program);
        case ParcelOperation::kReadParcelableHolder:
            return checkParcelableHolderRead(program, flags);
        case ParcelOperation::kResizeVector:
            return checkResizeVector(program);
    }
}

}  // namespace

// Splits the input as encodeParcelPrimitivesInput lays it out, loads the data part into a parcel
// and runs the program on it until its bytes are used up.
int fuzzParcelPrimitives(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    // The first byte is the program's length, so a program has at most 255 bytes, position
    // arguments included.
    const std::vector<uint8_t> steps = input.takeBytes(input.takeByte());
    // Has to come after the program is taken, as it claims whatever is left.
    const std::vector<uint8_t> bytes = input.takeRest();
    // Taken before the parcel is created, so that the starting counts do not include it.
    const LiveCountsCheck counts;
    {
        ::ndk::ScopedAParcel parcel(AParcel_create());
        FUZZ_CHECK(AParcel_unmarshal(parcel.get(), bytes.data(), bytes.size()) == STATUS_OK,
                   "cannot fill the parcel");
        // The checks use positions as indexes into `bytes`, which holds only if the parcel has
        // exactly these bytes and starts at 0.
        FUZZ_CHECK(AParcel_getDataSize(parcel.get()) == static_cast<int32_t>(bytes.size()) &&
                       AParcel_getDataPosition(parcel.get()) == 0,
                   "parcel does not hold the bytes from position 0");
        FuzzInput stepInput(steps.data(), steps.size());
        // Refers to `bytes` and `stepInput` without copying them. The loop and setPosition draw
        // from the same stepInput, so an argument byte is not run as an operation.
        const Program program{bytes, parcel.get(), stepInput};
        while (stepInput.remaining() > 0) runOperation(program, stepInput.takeByte());
    }
    // Stands outside the inner block because the parcel must be gone first; inside, it would still
    // be counted as live.
    counts.expectSettled();
    return 0;
}

}  // namespace zq_fuzz
