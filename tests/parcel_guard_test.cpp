// The checks a parcel makes on what its caller or its bytes give it: a bad argument is refused
// with nothing written, and a failed read moves nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include "support/ParcelBytes.h"

namespace zq_test {
namespace {

using ::ndk::ScopedAParcel;

// Every row is tried twice, on an empty parcel and after an int32, since a refusal must both write
// nothing and undo whatever a partial conversion had already put behind earlier data.
TEST(ParcelGuard, AStringWriteWritesWhatItsArgumentsSay) {
    const struct {
        const char* name;
        const char* text;
        // Counted in bytes, not characters: the two-byte character given with length 1 is cut in
        // half and refused. Only -1 means null, and it does so even when text is passed; a null
        // text with any other length in the table is an error.
        int32_t length;
        binder_status_t status;
        // Left empty for the refused rows, which makes the same comparison prove that nothing was
        // written. The largest code point is four bytes of UTF-8 but a surrogate pair, two units,
        // in the parcel.
        std::vector<uint8_t> written;
    } cases[] = {
        {"text and its length", "abc", 3, STATUS_OK, ParcelBytes().str("abc").data()},
        {"text with length -1 is null", "abc", -1, STATUS_OK, ParcelBytes().nullStr().data()},
        {"null with length -1", nullptr, -1, STATUS_OK, ParcelBytes().nullStr().data()},
        {"null with a length", nullptr, 3, STATUS_BAD_VALUE, {}},
        {"length -2", "abc", -2, STATUS_BAD_VALUE, {}},
        {"length INT32_MIN", "abc", INT32_MIN, STATUS_BAD_VALUE, {}},
        // A device converts the text to UTF-16 and refuses what is not UTF-8.
        {"the largest code point", "\xf4\x8f\xbf\xbf", 4, STATUS_OK,
         ParcelBytes().str16(u"\U0010FFFF").data()},
        {"a stray continuation byte", "a\x80z", 3, STATUS_BAD_VALUE, {}},
        {"a lead byte alone", "\xc3", 1, STATUS_BAD_VALUE, {}},
        {"a character the length cuts", "\xc3\xa9", 1, STATUS_BAD_VALUE, {}},
        {"a three-byte character cut at the end", "ab\xe2\x82", 4, STATUS_BAD_VALUE, {}},
        {"a lead followed by ASCII", "\xe2\x82z", 3, STATUS_BAD_VALUE, {}},
        {"an overlong slash", "\xc0\xaf", 2, STATUS_BAD_VALUE, {}},
        {"an overlong three-byte form", "\xe0\x80\xaf", 3, STATUS_BAD_VALUE, {}},
        {"an overlong four-byte form", "\xf0\x8f\xbf\xbf", 4, STATUS_BAD_VALUE, {}},
        {"an encoded surrogate", "\xed\xa0\x80", 3, STATUS_BAD_VALUE, {}},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 4, STATUS_BAD_VALUE, {}},
        {"a byte UTF-8 never has", "abcdefgh\xff", 9, STATUS_BAD_VALUE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel(AParcel_create());
        EXPECT_EQ(AParcel_writeString(parcel.get(), c.text, c.length), c.status);
        EXPECT_EQ(bytesOf(parcel.get()), c.written) << hexOf(bytesOf(parcel.get()));
        // After an item, with storage to spare, where ASCII is widened before it is known to
        // be ASCII: a refused text leaves the data as it was.
        ScopedAParcel after(AParcel_create());
        ASSERT_EQ(AParcel_writeInt32(after.get(), 7), STATUS_OK);
        EXPECT_EQ(AParcel_writeString(after.get(), c.text, c.length), c.status);
        // For a refused text this is the int32 alone, so the size and position must both still be
        // 4. The row with eight ASCII letters before its bad byte is the hardest on this, as the
        // error turns up only after a run of good text.
        std::vector<uint8_t> expected = ParcelBytes().i32(7).data();
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        EXPECT_EQ(bytesOf(after.get()), expected) << hexOf(bytesOf(after.get()));
        EXPECT_EQ(AParcel_getDataPosition(after.get()), static_cast<int32_t>(expected.size()));
    }
}

// Both lengths are below the -1 that stands for null. Passed on to the allocator, they would
// become a request for a negative size, so the read has to fail first and go back to the start.
TEST(ParcelGuard, AStringLengthBelowNullIsRefusedBeforeTheAllocator) {
    for (const int32_t length : {-2, INT32_MIN}) {
        SCOPED_TRACE(length);
        ScopedAParcel parcel = ParcelBytes().i32(length).i32(0).i32(0).toParcel();
        // Set by the allocator callback, which gets its address as the user data; it stays false
        // only if the callback is never called.
        bool asked = false;
        EXPECT_EQ(AParcel_readString(parcel.get(), &asked,
                                     [](void* data, int32_t, char**) {
                                         *static_cast<bool*>(data) = true;
                                         return false;
                                     }),
                  STATUS_BAD_VALUE);
        EXPECT_FALSE(asked);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
    }
}

TEST(ParcelGuard, AfterResetAGapWrittenPastReadsAsZeros) {
    // Fills 12 bytes with ones, so that leftovers from before the reset would be seen as -1 in the
    // gap.
    ScopedAParcel parcel = ParcelBytes().i32(-1).i32(-1).i32(-1).toParcel();
    ASSERT_EQ(AParcel_reset(parcel.get()), STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
    // The position may be set beyond the data. The write at 8 then makes the parcel 12 bytes long,
    // and bytes 0..8, which nobody wrote since the reset, must read as zeros and not as the old
    // contents.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 8), STATUS_OK);
    int32_t value = 0;
    // Nothing lies there yet.
    EXPECT_EQ(AParcel_readInt32(parcel.get(), &value), STATUS_NOT_ENOUGH_DATA);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 7), STATUS_OK);
    EXPECT_EQ(bytesOf(parcel.get()), ParcelBytes().i32(0).i32(0).i32(7).data());
}

// A null binder takes the usual 8 bytes, two zero words, but brings no object with it, so
// marshalling is allowed, unlike for a parcel that holds a descriptor. With the int32 that makes
// 12 bytes.
TEST(ParcelGuard, ANullBinderMarshalsAsPlainData) {
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), nullptr), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 5), STATUS_OK);
    uint8_t out[12] = {};
    ASSERT_EQ(AParcel_marshal(parcel.get(), out, 0, sizeof(out)), STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof(out)),
              ParcelBytes().i32(0).i32(0).i32(5).data());
}

// An array is a count followed by its elements, and the failure comes after some of these have
// been consumed. In the first row the array starts at 4, the count and "a" take it to 16, and the
// bad length is found there; the position must still return to 4, not stay at the failing element.
TEST(ParcelGuard, AFailedArrayElementLeavesThePositionAtTheArraysStart) {
    const struct {
        const char* name;
        ParcelBytes bytes;
        // Lambdas without captures fit one function pointer type, which lets rows with different
        // element types share the table.
        binder_status_t (*read)(const AParcel*);
    } cases[] = {
        {"a string array whose second length is below -1",
         ParcelBytes().i32(2).str("a").i32(-2).i32(0),
         [](const AParcel* parcel) {
             std::vector<std::string> strings;
             return ::ndk::AParcel_readVector(parcel, &strings);
         }},
        {"a string array whose second string runs past the data",
         ParcelBytes().i32(2).str("a").i32(64).i32(0),
         [](const AParcel* parcel) {
             std::vector<std::string> strings;
             return ::ndk::AParcel_readVector(parcel, &strings);
         }},
        {"an int32 array cut short", ParcelBytes().i32(3).i32(1).i32(2),
         [](const AParcel* parcel) {
             std::vector<int32_t> values;
             return ::ndk::AParcel_readVector(parcel, &values);
         }},
        {"a binder array whose second item is no binder",
         ParcelBytes().i32(2).i32(0).i32(0).i32(7).i32(0),
         [](const AParcel* parcel) {
             std::vector<::ndk::SpAIBinder> binders;
             return ::ndk::AParcel_readVector(parcel, &binders);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The array follows an int32 already read.
        ScopedAParcel parcel = ParcelBytes().i32(9).append(c.bytes).toParcel();
        int32_t first = 0;
        ASSERT_EQ(AParcel_readInt32(parcel.get(), &first), STATUS_OK);
        // Only the failure is required here, not which status it gives, since the rows fail for
        // different reasons.
        EXPECT_NE(c.read(parcel.get()), STATUS_OK);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 4);
    }
}

constexpr const char* kTokenDescriptor = "zq.test.TokenGuard";

// The handler answers STATUS_OK to everything, so any other status in the test below comes from
// the token check made before the handler is reached.
AIBinder_Class* tokenClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        kTokenDescriptor, [](void* args) { return args; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    return clazz;
}

// Sends requests whose token differs from the descriptor in one respect each, and expects
// STATUS_BAD_TYPE for every one but the exact match.
TEST(ParcelGuard, AnInterfaceTokenMustBeTheDescriptorExactly) {
    const std::string descriptor = kTokenDescriptor;
    std::string otherEnd = descriptor;
    // Keeps the length equal, so only a comparison that reaches the last letter notices the
    // change.
    otherEnd.back() = 'X';
    std::string longer = descriptor + "X";
    // The token's length, its text, then where its closing zero unit belongs a '!'.
    ParcelBytes unterminated;
    {
        std::vector<uint8_t> bytes = ParcelBytes().str(descriptor).data();
        // Skips the 4-byte length and two bytes for each letter. The descriptor has 18 letters, so
        // the closing unit starts at byte 4 + 36 = 40.
        bytes[4 + 2 * descriptor.size()] = '!';
        for (size_t at = 0; at < bytes.size(); at += 4) {
            int32_t word = 0;
            // The builder takes int32s, so the edited bytes are fed back a word at a time. The
            // loop relies on the size being a multiple of 4, which the padding of a parcel string
            // ensures.
            std::memcpy(&word, bytes.data() + at, 4);
            unterminated.i32(word);
        }
    }
    // The same text in one byte a character, as a string was once laid out.
    ParcelBytes narrow;
    {
        // 18 letters and a zero make 19 bytes, padded to 20, so five words follow a length that is
        // itself correct. Only the width of the characters is wrong.
        std::vector<uint8_t> bytes(descriptor.begin(), descriptor.end());
        bytes.push_back(0);
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        narrow.i32(static_cast<int32_t>(descriptor.size()));
        for (size_t at = 0; at < bytes.size(); at += 4) {
            int32_t word = 0;
            std::memcpy(&word, bytes.data() + at, 4);
            narrow.i32(word);
        }
    }
    // Puts 5 where 18 belongs. The loop below starts at 4 to leave out the true length and copies
    // the rest of the token unchanged.
    ParcelBytes wrongLength = ParcelBytes().i32(5);
    {
        const ParcelBytes right = ParcelBytes().str(descriptor);
        const std::vector<uint8_t>& bytes = right.data();
        for (size_t at = 4; at < bytes.size(); at += 4) {
            int32_t word = 0;
            std::memcpy(&word, bytes.data() + at, 4);
            wrongLength.i32(word);
        }
    }
    // The row cut short keeps 8 bytes, the length and the first two letters, so the length
    // promises more text than the request holds.
    const struct {
        const char* name;
        ParcelBytes token;
        binder_status_t status;
    } cases[] = {
        {"the descriptor", ParcelBytes().str(descriptor), STATUS_OK},
        {"its closing zero replaced", unterminated, STATUS_BAD_TYPE},
        {"its last letter changed", ParcelBytes().str(otherEnd), STATUS_BAD_TYPE},
        {"one letter longer", ParcelBytes().str(longer), STATUS_BAD_TYPE},
        {"cut short", ParcelBytes().str(descriptor).prefix(8), STATUS_BAD_TYPE},
        {"a length other than the text's", wrongLength, STATUS_BAD_TYPE},
        {"null", ParcelBytes().nullStr(), STATUS_BAD_TYPE},
        {"UTF-8 rather than UTF-16", narrow, STATUS_BAD_TYPE},
    };
    ::ndk::SpAIBinder binder(AIBinder_new(tokenClass(), nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AParcel* request = nullptr;
        // This already writes a correct token into the request, which is why the reset has to come
        // after it; without the reset every row would begin with a valid token.
        ASSERT_EQ(AIBinder_prepareTransaction(binder.get(), &request), STATUS_OK);
        // The request is rewritten from the start with the token under test.
        ASSERT_EQ(AParcel_reset(request), STATUS_OK);
        const std::vector<uint8_t>& bytes = c.token.data();
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            int32_t word = 0;
            std::memcpy(&word, bytes.data() + at, 4);
            ASSERT_EQ(AParcel_writeInt32(request, word), STATUS_OK);
        }
        AParcel* reply = nullptr;
        // The transaction takes over the request, whatever its result, so only the reply is left
        // to delete here.
        EXPECT_EQ(AIBinder_transact(binder.get(), FIRST_CALL_TRANSACTION, &request, &reply, 0),
                  c.status);
        AParcel_delete(reply);
    }
}

}  // namespace
}  // namespace zq_test
