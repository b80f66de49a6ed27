// A list count that the rest of the parcel cannot hold is refused before the list grows.
#include <gtest/gtest.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdEvent.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdMsg.h>

#include "support/ParcelBytes.h"

namespace zq_test {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

// An FmdMsg whose size field covers everything, three int32, then the list bytes.
ParcelBytes messageWith(const ParcelBytes& list) {
    return ParcelBytes()
        .i32(static_cast<int32_t>(16 + list.size()))
        .i32(1)
        .i32(2)
        .i32(3)
        .append(list);
}

TEST(RecordListBound, ACountTheDataCannotHoldLeavesTheListAlone) {
    ParcelBytes zeros;
    for (int i = 0; i < 1000; ++i) zeros.i32(0);
    const struct {
        const char* name;
        ParcelBytes list;
    } cases[] = {
        // 4000 bytes could hold 1000 null markers, but no more than 500 real elements.
        {"more elements than 8 bytes each allow", ParcelBytes().i32(1000).append(zeros)},
        {"a count near the int32 limit", ParcelBytes().i32(0x7fffffff).append(zeros)},
        {"a count with no data at all", ParcelBytes().i32(120000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FmdMsg read;
        read.events.resize(2);
        read.events[1].strValue3 = "kept";
        ::ndk::ScopedAParcel in = messageWith(c.list).toParcel();
        EXPECT_EQ(read.readFromParcel(in.get()), STATUS_NOT_ENOUGH_DATA);
        ASSERT_EQ(read.events.size(), 2u);
        EXPECT_EQ(read.events[1].strValue3, "kept");
    }
}

TEST(RecordListBound, ACountThatFitsIsReadAsBefore) {
    // 500 elements of marker 1 and size 4: the most 4000 bytes can hold.
    ParcelBytes list = ParcelBytes().i32(500);
    for (int i = 0; i < 500; ++i) list.i32(1).i32(4);
    FmdMsg read;
    ::ndk::ScopedAParcel in = messageWith(list).toParcel();
    ASSERT_EQ(read.readFromParcel(in.get()), STATUS_OK);
    EXPECT_EQ(read.events.size(), 500u);
}

// An element whose string runs on past its size would let the next element start inside that
// string: the same bytes could then be decoded again by every later element.
TEST(RecordListBound, AnElementThatRunsIntoTheNextIsRefused) {
    // The second element, as the text of the first element's string.
    const std::string nextElement("\x01\0\0\0\x04\0\0\0", 8);
    const ParcelBytes list =
        ParcelBytes().i32(2).i32(1).i32(20).i32(1).i32(2).i32(3).str(nextElement);
    FmdMsg read;
    ::ndk::ScopedAParcel in = messageWith(list).toParcel();
    EXPECT_EQ(read.readFromParcel(in.get()), STATUS_BAD_VALUE);

    // The same size ending inside a field of a record on its own is read as before.
    FmdEvent alone;
    ::ndk::ScopedAParcel single =
        ParcelBytes().i32(20).i32(1).i32(2).i32(3).str(nextElement).toParcel();
    ASSERT_EQ(alone.readFromParcel(single.get()), STATUS_OK);
    EXPECT_EQ(alone.strValue1, nextElement);
    EXPECT_EQ(AParcel_getDataPosition(single.get()), 20);
}

}  // namespace
}  // namespace zq_test
