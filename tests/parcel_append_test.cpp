// Appending a range of one parcel to another: the bytes land at the destination's position, the
// binders and descriptors in the range come along under new slots, and a range that does not fit
// the source or cuts an object changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host/test_support.h>

#include "support/Descriptors.h"
#include "support/ParcelBytes.h"

namespace zq_test {
namespace {

using ::ndk::ScopedAParcel;
using ::ndk::ScopedFileDescriptor;
using ::ndk::SpAIBinder;

// Reads the whole parcel as int32s from offset 0, then puts the position back, so a test can
// inspect the words without disturbing what it does next. The word count is the data size divided
// by 4, so 36 bytes give 9 words. Read statuses are dropped, and a word that could not be read
// would stay 0.
std::vector<int32_t> wordsOf(const AParcel* parcel) {
    const int32_t position = AParcel_getDataPosition(parcel);
    std::vector<int32_t> words(static_cast<size_t>(AParcel_getDataSize(parcel)) / 4);
    AParcel_setDataPosition(parcel, 0);
    for (int32_t& word : words) AParcel_readInt32(parcel, &word);
    AParcel_setDataPosition(parcel, position);
    return words;
}

class ParcelAppend : public ::testing::Test {
protected:
    static const AIBinder_Class* inertClass() {
        // Defined on the first call and then shared, because the fixture is built anew for each
        // test and its binder member calls this every time.
        static const AIBinder_Class* clazz = AIBinder_Class_define(
            "zq.test.IAppendInert", [](void* args) { return args; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
                return static_cast<binder_status_t>(STATUS_UNKNOWN_TRANSACTION);
            });
        return clazz;
    }

    // Builds the 24-byte source on which every offset in the tests rests; changing an item here
    // moves the ranges and expected words below. The baseline is counted last, so it already
    // includes both pipe ends and the duplicate that the source holds.
    void SetUp() override {
        // The source: int32 7 | binder (4..12) | descriptor (12..20) | int32 9.
        ASSERT_EQ(AParcel_writeInt32(source.get(), 7), STATUS_OK);
        ASSERT_EQ(AParcel_writeStrongBinder(source.get(), binder.get()), STATUS_OK);
        ASSERT_EQ(AParcel_writeParcelFileDescriptor(source.get(), pipe.writeEnd.get()), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(source.get(), 9), STATUS_OK);
        baseline = openDescriptorCount();
    }

    // Each test starts with two references to this binder, the one held here and the one SetUp
    // writes into the source.
    SpAIBinder binder{AIBinder_new(inertClass(), nullptr)};
    Pipe pipe = makePipe();
    ScopedAParcel source{AParcel_create()};
    size_t baseline = 0;
};

// The destination is 20 bytes long: binder 0..8, descriptor 8..16, int32 16..20. Appending source
// bytes 4..24 at 16 overwrites the -1 and ends at 16 + 20 = 36. The slot words must be rewritten
// on the way: both objects have slot 0 in the source, but 0 is taken here, so each arrives as slot
// 1.
TEST_F(ParcelAppend, TheRangeLandsAtThePositionWithItsObjectsUnderNewSlots) {
    // The destination already holds a binder and a descriptor in slots 0, and a word that the
    // append overwrites.
    ScopedAParcel destination(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(destination.get(), binder.get()), STATUS_OK);
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(destination.get(), pipe.writeEnd.get()), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(destination.get(), -1), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(destination.get(), 16), STATUS_OK);

    ASSERT_EQ(AParcel_appendFrom(source.get(), destination.get(), 4, 20), STATUS_OK);

    EXPECT_EQ(AParcel_getDataPosition(destination.get()), 36);
    EXPECT_EQ(wordsOf(destination.get()), (std::vector<int32_t>{1, 0, 2, 0, 1, 1, 2, 1, 9}));
    // Goes back to where the range landed, so the reads go through the new slots rather than the
    // destination's own items at 0 and 8.
    ASSERT_EQ(AParcel_setDataPosition(destination.get(), 16), STATUS_OK);
    SpAIBinder read;
    ASSERT_EQ(AParcel_readStrongBinder(destination.get(), read.getR()), STATUS_OK);
    EXPECT_EQ(read.get(), binder.get());
    ScopedFileDescriptor fd;
    ASSERT_EQ(AParcel_readParcelFileDescriptor(destination.get(), fd.getR()), STATUS_OK);
    EXPECT_TRUE(reachesPipe(fd.get(), pipe));
    // Closes the duplicate that the read handed out; left open, it would put the last count one
    // above the baseline.
    fd.set(-1);
    // Ours, the source's, the destination's own and the appended one, then the read.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 5);
    // With the read reference and the destination gone, only the fixture's and the source's
    // references remain. The appended binder and descriptor must therefore be released along with
    // the parcel they were appended to.
    read.set(nullptr);
    destination.set(nullptr);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
    EXPECT_EQ(openDescriptorCount(), baseline);
}

// Source and destination are the same parcel, so the bytes being copied belong to the buffer that
// grows. Written at the end, 24, the range doubles the data to 48 bytes, and the copied objects
// take slot 1 beside the originals in slot 0.
TEST_F(ParcelAppend, AParcelAppendsFromItself) {
    ASSERT_EQ(AParcel_setDataPosition(source.get(), 24), STATUS_OK);
    ASSERT_EQ(AParcel_appendFrom(source.get(), source.get(), 0, 24), STATUS_OK);
    EXPECT_EQ(wordsOf(source.get()), (std::vector<int32_t>{7, 1, 0, 2, 0, 9, 7, 1, 1, 2, 1, 9}));
    // The copied descriptor lies at 24 + 12 = 36, its offset in the source plus the place where
    // the copy begins.
    ASSERT_EQ(AParcel_setDataPosition(source.get(), 36), STATUS_OK);
    ScopedFileDescriptor fd;
    ASSERT_EQ(AParcel_readParcelFileDescriptor(source.get(), fd.getR()), STATUS_OK);
    EXPECT_TRUE(reachesPipe(fd.get(), pipe));
}

TEST_F(ParcelAppend, RangesThatDoNotFitOrCutAnObjectChangeNothing) {
    // The source is 24 bytes, so 20 + 8 = 28 runs past it, and a start of 25 is refused even with
    // size 0. Range 8..12 holds only the end of the binder at 4..12. Range 0..16 takes the binder
    // whole but stops inside the descriptor at 12..20. In the last row the range itself is good,
    // but 4 bytes present plus 24 exceed the limit of 20.
    const struct {
        const char* name;
        int32_t start;
        int32_t size;
        int32_t writeLimit;
        binder_status_t expected;
    } cases[] = {
        {"negative start", -1, 4, -1, STATUS_BAD_VALUE},
        {"negative size", 0, -4, -1, STATUS_BAD_VALUE},
        {"past the end", 20, 8, -1, STATUS_BAD_VALUE},
        {"start past the end", 25, 0, -1, STATUS_BAD_VALUE},
        {"a sum that overflows", std::numeric_limits<int32_t>::max(), 8, -1, STATUS_BAD_VALUE},
        {"the binder's second word only", 8, 4, -1, STATUS_BAD_VALUE},
        {"the descriptor's first word only", 0, 16, -1, STATUS_BAD_VALUE},
        {"over the destination's write limit", 0, 24, 20, STATUS_NO_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel destination = ParcelBytes().i32(3).toParcel();
        AParcel_Host_setWriteLimit(destination.get(), c.writeLimit);
        ASSERT_EQ(AParcel_setDataPosition(destination.get(), 4), STATUS_OK);

        EXPECT_EQ(AParcel_appendFrom(source.get(), destination.get(), c.start, c.size), c.expected);

        // The destination is still alive at these checks, so a reference or duplicate kept by a
        // half-done append would show as a count of 3 or as one descriptor above the baseline.
        EXPECT_EQ(bytesOf(destination.get()), ParcelBytes().i32(3).data());
        EXPECT_EQ(AParcel_getDataPosition(destination.get()), 4);
        EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
        EXPECT_EQ(openDescriptorCount(), baseline);
    }
    // The range is empty in both calls, yet a null parcel on either side is still reported.
    EXPECT_EQ(AParcel_appendFrom(nullptr, source.get(), 0, 0), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_appendFrom(source.get(), nullptr, 0, 0), STATUS_UNEXPECTED_NULL);
}

}  // namespace
}  // namespace zq_test
