// Reading into a record that is read into again, as a caller that keeps its result does: once
// its strings and its list have the capacity an incoming record needs, a read takes no storage.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdMsg.h>

#include "support/FmdEventTexts.h"
#include "support/ObservedAllocations.h"
#include "support/RecordPrinting.h"

namespace zq_test {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;
using ::ndk::ScopedAParcel;

// Every string longer than std::string keeps in itself, so that each one needs the heap.
FmdMsg message(int eventCount, size_t textLength) {
    FmdMsg value;
    value.intValue1 = eventCount;
    value.intValue2 = static_cast<int32_t>(textLength);
    value.intValue3 = -1;
    for (int i = 0; i < eventCount; ++i) {
        FmdEvent event;
        event.intValue1 = i;
        event.intValue2 = -i;
        event.intValue3 = 3 * i;
        const auto strings = textsOf(event);
        for (size_t s = 0; s < std::size(strings); ++s) {
            *strings[s] = std::to_string(i) + "." + std::to_string(s) + ":";
            strings[s]->resize(textLength + s, static_cast<char>('a' + s));
        }
        value.events.push_back(std::move(event));
    }
    return value;
}

ScopedAParcel parcelWith(const FmdMsg& value) {
    ScopedAParcel parcel(AParcel_create());
    EXPECT_EQ(value.writeToParcel(parcel.get()), STATUS_OK);
    return parcel;
}

binder_status_t readAt(const AParcel* parcel, int32_t start, FmdMsg* into) {
    AParcel_setDataPosition(parcel, start);
    return into->readFromParcel(parcel);
}

TEST(RecordReuse, AReadThatFitsTheStorageTakesNoneOfItsOwn) {
    const FmdMsg first = message(16, 24);
    // In order, each read into the record the reads before it left.
    struct Case {
        const char* what;
        FmdMsg next;
    };
    const Case cases[] = {
        {"the same message again", message(16, 24)},
        {"shorter strings", message(16, 17)},
        {"longer strings again, within the capacity they had", message(16, 24)},
        {"fewer events", message(9, 20)},
        {"no events", message(0, 24)},
    };
    FmdMsg reused;
    ScopedAParcel firstParcel = parcelWith(first);
    ASSERT_EQ(readAt(firstParcel.get(), 0, &reused), STATUS_OK);
    ASSERT_EQ(reused, first);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        ScopedAParcel parcel = parcelWith(each.next);
        binder_status_t status = STATUS_UNKNOWN_ERROR;
        EXPECT_EQ(allocationsDuring([&] { status = readAt(parcel.get(), 0, &reused); }), 0u);
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_EQ(reused, each.next);
    }
}

// The counter sees what a read into a new record takes, so the zero above is not for want of
// counting.
TEST(RecordReuse, AReadIntoANewRecordTakesStorageForEachString) {
    ScopedAParcel parcel = parcelWith(message(16, 24));
    FmdMsg fresh;
    EXPECT_GE(allocationsDuring([&] { ASSERT_EQ(readAt(parcel.get(), 0, &fresh), STATUS_OK); }),
              16u * 17u);
}

}  // namespace
}  // namespace zq_test
