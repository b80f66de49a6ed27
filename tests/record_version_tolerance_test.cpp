// Readers and writers that disagree on a record's fields: the size field decides how much is
// read and where the reader ends up, whatever the reader knows.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdCmdData.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdEvent.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdMsg.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacBoolStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntByte.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStrStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IOemIntIntInt.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include "support/ParcelBytes.h"
#include "support/RecordPrinting.h"

namespace zq_test {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;
using ::ndk::ScopedAParcel;

// Sizes and positions in a parcel are int32_t here, so this is both the largest size a record can
// claim and the furthest position its end may have.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// Other data a record may follow in a parcel, so that its start is not 0.
const ParcelBytes kLeadIn = ParcelBytes().i32(0x11111111).i32(0x22222222).i32(0x33333333);

ParcelBytes framed(const ParcelBytes& body) {
    return ParcelBytes().i32(static_cast<int32_t>(4 + body.size())).append(body);
}

// Values a reader held before the read, so that a field it must not touch shows.
IFacIntStr oldIntStr() { return {-9, "old"}; }
IFacIntStrStr oldIntStrStr() { return {-9, "old1", "old2"}; }
// The cases that read a bool send true, so false here tells a field that was read from one that
// was skipped.
IFacBoolStr oldBoolStr() { return {false, "old"}; }
IFacIntByte oldIntByte() { return {-9, {9, 9}}; }
// Negative numbers, all different, while the records on the wire hold positive ones: a field left
// alone can't be mistaken for one that was read.
IOemIntIntInt oldOem() { return {-7, -8, -9}; }

// Only some fields are set, the rest keep their defaults. The two strings matter most: they must
// survive a record that ends after the four ints.
FmdCmdData oldCmdData() {
    FmdCmdData data;
    data.intValue1 = -1;
    data.intValue4 = -4;
    data.strValue1 = "old1";
    data.strValue7 = "old7";
    return data;
}

FmdEvent oldEvent() {
    FmdEvent event;
    event.intValue1 = -1;
    event.strValue1 = "old1";
    event.strValue17 = "old17";
    return event;
}

// Two events rather than an empty list, so that a test can tell a list left untouched from one
// emptied, and elements read over from elements made new.
FmdMsg oldMsg() { return FmdMsg{-1, -2, -3, {oldEvent(), oldEvent()}}; }

ParcelBytes eventBody(int32_t tag) {
    ParcelBytes body;
    body.i32(tag).i32(tag + 1).i32(tag + 2);
    for (int i = 1; i <= 17; ++i) body.str("t" + std::to_string(tag) + "." + std::to_string(i));
    return body;
}

// The value eventBody(tag) must decode to. The two have to be changed together: the same three
// ints, and strings numbered from 1 in the same order.
FmdEvent eventValue(int32_t tag) {
    FmdEvent event;
    event.intValue1 = tag;
    event.intValue2 = tag + 1;
    event.intValue3 = tag + 2;
    // Pointers to members let a loop fill the numbered fields. The order must follow the field
    // numbers, because index i receives the text ending in i + 1.
    std::string FmdEvent::*const strings[] = {
        &FmdEvent::strValue1,  &FmdEvent::strValue2,  &FmdEvent::strValue3,  &FmdEvent::strValue4,
        &FmdEvent::strValue5,  &FmdEvent::strValue6,  &FmdEvent::strValue7,  &FmdEvent::strValue8,
        &FmdEvent::strValue9,  &FmdEvent::strValue10, &FmdEvent::strValue11, &FmdEvent::strValue12,
        &FmdEvent::strValue13, &FmdEvent::strValue14, &FmdEvent::strValue15, &FmdEvent::strValue16,
        &FmdEvent::strValue17};
    for (int i = 0; i < 17; ++i) {
        event.*strings[i] = "t" + std::to_string(tag) + "." + std::to_string(i + 1);
    }
    return event;
}

// Takes a copy, changes it and returns it, so an expected value can be written inline as an old
// value with a few fields replaced. Callers must name T, as in with<FmdEvent>: it can't be deduced
// from a lambda passed for the std::function.
template <typename T>
T with(T value, const std::function<void(T&)>& change) {
    change(value);
    return value;
}

// One read: `record` is placed after `leadIn` and followed by `trailer`; the reader starts
// from `before` and must end with `after`, `status` and the position `end` (absolute).
struct ReadCase {
    // Reported with any failure, since the cases of every record type share the same checks.
    std::string name;
    // Hides the record type, so that reads of different records can sit in one vector.
    std::function<void()> run;
};

template <typename T>
ReadCase readCase(std::string name, const ParcelBytes& leadIn, const ParcelBytes& record, T before,
                  binder_status_t status, T after, int64_t endFromStart,
                  const ParcelBytes& trailer = ParcelBytes().str("next item")) {
    ParcelBytes wire = ParcelBytes().append(leadIn).append(record).append(trailer);
    const auto start = static_cast<int32_t>(leadIn.size());
    auto run = [=] {
        ScopedAParcel parcel = wire.toParcel();
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), start), STATUS_OK);
        T read = before;
        EXPECT_EQ(read.readFromParcel(parcel.get()), status);
        EXPECT_EQ(read, after);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), start + endFromStart);
    };
    return ReadCase{std::move(name), run};
}

// A failed ASSERT inside a case leaves only that case's function, so the remaining ones still run.
void runAll(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(RecordVersionTolerance, SizeCoveringFirstFieldsLeavesTheRestAlone) {
    const ParcelBytes none;
    runAll({
        readCase("IFacIntStr only intValue", none, ParcelBytes().i32(8).i32(42), oldIntStr(),
                 STATUS_OK, IFacIntStr{42, "old"}, 8),
        readCase("IFacIntStrStr two of three", kLeadIn, ParcelBytes().i32(20).i32(5).str("first"),
                 oldIntStrStr(), STATUS_OK, IFacIntStrStr{5, "first", "old2"}, 20),
        readCase("IFacBoolStr only boolValue", none, ParcelBytes().i32(8).boolean(true),
                 oldBoolStr(), STATUS_OK, IFacBoolStr{true, "old"}, 8),
        readCase("IFacIntByte only intValue", kLeadIn, ParcelBytes().i32(8).i32(3), oldIntByte(),
                 STATUS_OK, IFacIntByte{3, {9, 9}}, 8),
        readCase("IOemIntIntInt two of three", none, ParcelBytes().i32(12).i32(1).i32(2), oldOem(),
                 STATUS_OK, IOemIntIntInt{1, 2, -9}, 12),
        readCase("FmdCmdData size 20, ints only", kLeadIn,
                 ParcelBytes().i32(20).i32(1).i32(2).i32(3).i32(4), oldCmdData(), STATUS_OK,
                 with<FmdCmdData>(oldCmdData(),
                                  [](FmdCmdData& d) {
                                      d.intValue1 = 1;
                                      d.intValue2 = 2;
                                      d.intValue3 = 3;
                                      d.intValue4 = 4;
                                  }),
                 20),
        readCase("FmdEvent ints and one string", none,
                 ParcelBytes().i32(24).i32(1).i32(2).i32(3).str("new"), oldEvent(), STATUS_OK,
                 with<FmdEvent>(oldEvent(),
                                [](FmdEvent& e) {
                                    e.intValue1 = 1;
                                    e.intValue2 = 2;
                                    e.intValue3 = 3;
                                    e.strValue1 = "new";
                                }),
                 24),
        // The list bytes that follow belong to whatever comes next, not to this record.
        readCase("FmdMsg size 16, list untouched", kLeadIn,
                 ParcelBytes().i32(16).i32(1).i32(2).i32(3), oldMsg(), STATUS_OK,
                 FmdMsg{1, 2, 3, oldMsg().events}, 16, ParcelBytes().i32(0)),
    });
}

// The test comes before each field, so a field that starts inside the size is read whole.
TEST(RecordVersionTolerance, SizeEndingInsideAFieldReadsItWholeThenMovesBack) {
    runAll({
        readCase("IFacIntStr end inside strValue", kLeadIn,
                 ParcelBytes().i32(10).i32(7).str("hello"), oldIntStr(), STATUS_OK,
                 IFacIntStr{7, "hello"}, 10),
        readCase("IOemIntIntInt end inside intValue1", ParcelBytes(),
                 ParcelBytes().i32(6).i32(1).i32(2).i32(3), oldOem(), STATUS_OK,
                 IOemIntIntInt{1, -8, -9}, 6),
        readCase("IFacIntByte end inside byteValues", kLeadIn,
                 ParcelBytes().i32(9).i32(1).bytes({0xff, 0x01}), oldIntByte(), STATUS_OK,
                 IFacIntByte{1, {-1, 1}}, 9),
        readCase("FmdMsg end inside the list count", ParcelBytes(),
                 ParcelBytes().i32(17).i32(1).i32(2).i32(3).i32(0), oldMsg(), STATUS_OK,
                 FmdMsg{1, 2, 3, {}}, 17),
    });
}

TEST(RecordVersionTolerance, SizeBeyondKnownFieldsSkipsTheExtraBytes) {
    const ParcelBytes future = ParcelBytes().i64(0x0102030405060708).str("future field");
    runAll({
        readCase("IFacIntStr", kLeadIn, framed(ParcelBytes().i32(1).str("").append(future)),
                 oldIntStr(), STATUS_OK, IFacIntStr{1, ""}, 16 + future.size()),
        readCase("IFacBoolStr", ParcelBytes(),
                 framed(ParcelBytes().boolean(true).str("x").append(future)), oldBoolStr(),
                 STATUS_OK, IFacBoolStr{true, "x"}, 16 + future.size()),
        readCase("IOemIntIntInt", kLeadIn,
                 framed(ParcelBytes().i32(1).i32(2).i32(3).append(future)), oldOem(), STATUS_OK,
                 IOemIntIntInt{1, 2, 3}, 16 + future.size()),
        readCase("FmdEvent", ParcelBytes(), framed(eventBody(5).append(future)), oldEvent(),
                 STATUS_OK, eventValue(5), 4 + eventBody(5).size() + future.size()),
        readCase("FmdMsg", kLeadIn,
                 framed(ParcelBytes().i32(1).i32(2).i32(3).i32(0).append(future)), oldMsg(),
                 STATUS_OK, FmdMsg{1, 2, 3, {}}, 20 + future.size()),
    });
}

TEST(RecordVersionTolerance, SizeOfJustTheSizeFieldReadsNothing) {
    const ParcelBytes sizeOnly = ParcelBytes().i32(4);
    const ParcelBytes junk = ParcelBytes().i32(99).str("not mine");
    runAll({
        readCase("IFacIntStr", ParcelBytes(), sizeOnly, oldIntStr(), STATUS_OK, oldIntStr(), 4,
                 junk),
        readCase("IFacIntByte", kLeadIn, sizeOnly, oldIntByte(), STATUS_OK, oldIntByte(), 4, junk),
        readCase("IOemIntIntInt", kLeadIn, sizeOnly, oldOem(), STATUS_OK, oldOem(), 4, junk),
        readCase("FmdCmdData", ParcelBytes(), sizeOnly, oldCmdData(), STATUS_OK, oldCmdData(), 4,
                 junk),
        readCase("FmdMsg", kLeadIn, sizeOnly, oldMsg(), STATUS_OK, oldMsg(), 4, junk),
    });
}

// Refused before any field: the position stays just after the size field.
TEST(RecordVersionTolerance, SizeBelowFourIsRefused) {
    const ParcelBytes fields = ParcelBytes().i32(1).str("new");
    std::vector<ReadCase> cases;
    for (int32_t size : {0, 3, -1, -4, std::numeric_limits<int32_t>::min()}) {
        const std::string label = " size " + std::to_string(size);
        cases.push_back(readCase("IFacIntStr" + label, kLeadIn,
                                 ParcelBytes().i32(size).append(fields), oldIntStr(),
                                 STATUS_BAD_VALUE, oldIntStr(), 4));
        cases.push_back(readCase("FmdMsg" + label, ParcelBytes(),
                                 ParcelBytes().i32(size).i32(1).i32(2).i32(3).i32(0), oldMsg(),
                                 STATUS_BAD_VALUE, oldMsg(), 4));
    }
    runAll(cases);
}

// start + size must still be a position: 16 + 0x7fffffef is the largest one.
TEST(RecordVersionTolerance, EndPastInt32MaxIsRefused) {
    const ParcelBytes lead16 = ParcelBytes().append(kLeadIn).i32(0x44444444);
    const ParcelBytes oem = ParcelBytes().i32(1).i32(2).i32(3);
    runAll({
        readCase("start 16, size 0x7ffffff0", lead16, ParcelBytes().i32(0x7ffffff0).append(oem),
                 oldOem(), STATUS_BAD_VALUE, oldOem(), 4),
        readCase("start 12, size INT32_MAX", kLeadIn, ParcelBytes().i32(kInt32Max).append(oem),
                 oldOem(), STATUS_BAD_VALUE, oldOem(), 4),
        readCase("start 16, end exactly INT32_MAX", lead16,
                 ParcelBytes().i32(0x7fffffef).append(oem), oldOem(), STATUS_OK,
                 IOemIntIntInt{1, 2, 3}, 0x7fffffef),
        readCase("start 0, size INT32_MAX", ParcelBytes(), ParcelBytes().i32(kInt32Max).append(oem),
                 oldOem(), STATUS_OK, IOemIntIntInt{1, 2, 3}, kInt32Max),
    });
}

// The size counts from the record's own start, not from the start of the parcel.
TEST(RecordVersionTolerance, RecordsAfterOtherDataFrameFromTheirOwnStart) {
    const IFacIntStr first{5, "abc"};
    const FmdMsg second{1, 2, 3, {eventValue(10)}};
    const ParcelBytes firstWire = ParcelBytes().i32(20).i32(5).str("abc");
    const ParcelBytes secondWire =
        framed(ParcelBytes().i32(1).i32(2).i32(3).i32(1).i32(1).append(framed(eventBody(10))));
    const ParcelBytes expected =
        ParcelBytes().append(kLeadIn).append(firstWire).append(secondWire).i32(77);

    ScopedAParcel out(AParcel_create());
    for (int32_t lead : {0x11111111, 0x22222222, 0x33333333}) {
        ASSERT_EQ(AParcel_writeInt32(out.get(), lead), STATUS_OK);
    }
    ASSERT_EQ(first.writeToParcel(out.get()), STATUS_OK);
    ASSERT_EQ(second.writeToParcel(out.get()), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(out.get(), 77), STATUS_OK);
    EXPECT_EQ(hexOf(bytesOf(out.get())), hexOf(expected.data()));

    ScopedAParcel in = expected.toParcel();
    ASSERT_EQ(AParcel_setDataPosition(in.get(), static_cast<int32_t>(kLeadIn.size())), STATUS_OK);
    IFacIntStr readFirst;
    FmdMsg readSecond;
    int32_t after = 0;
    EXPECT_EQ(readFirst.readFromParcel(in.get()), STATUS_OK);
    EXPECT_EQ(readSecond.readFromParcel(in.get()), STATUS_OK);
    EXPECT_EQ(AParcel_readInt32(in.get(), &after), STATUS_OK);
    EXPECT_EQ(readFirst, first);
    EXPECT_EQ(readSecond, second);
    EXPECT_EQ(after, 77);
}

// Each element carries its own size, so one written by an older or newer writer leaves the
// next element where it belongs.
TEST(RecordVersionTolerance, ListElementsOfOtherVersionsKeepTheirNeighboursAligned) {
    const ParcelBytes shortElement = ParcelBytes().i32(16).i32(1).i32(2).i32(3);
    const ParcelBytes longElement = framed(eventBody(20).i64(-1).str("from a newer writer"));
    auto message = [](const ParcelBytes& firstElement) {
        return framed(ParcelBytes()
                          .i32(7)
                          .i32(8)
                          .i32(9)
                          .i32(2)
                          .i32(1)
                          .append(firstElement)
                          .i32(1)
                          .append(framed(eventBody(30))));
    };
    FmdEvent shortRead;
    shortRead.intValue1 = 1;
    shortRead.intValue2 = 2;
    shortRead.intValue3 = 3;
    FmdEvent shortOverOld = oldEvent();
    shortOverOld.intValue1 = 1;
    shortOverOld.intValue2 = 2;
    shortOverOld.intValue3 = 3;
    runAll({
        readCase("size 16 into a new element", kLeadIn, message(shortElement), FmdMsg{}, STATUS_OK,
                 FmdMsg{7, 8, 9, {shortRead, eventValue(30)}}, message(shortElement).size()),
        readCase("size 16 over an old element", ParcelBytes(), message(shortElement), oldMsg(),
                 STATUS_OK, FmdMsg{7, 8, 9, {shortOverOld, eventValue(30)}},
                 message(shortElement).size()),
        readCase("element with extra fields", kLeadIn, message(longElement), oldMsg(), STATUS_OK,
                 FmdMsg{7, 8, 9, {eventValue(20), eventValue(30)}}, message(longElement).size()),
    });
}

}  // namespace
}  // namespace zq_test
