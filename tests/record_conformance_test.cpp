// Golden encodings of the eight records, written by hand from the parcel layout and checked in
// both directions; the presence marker around a record; toString() and equality.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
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
#include <android/binder_parcel_utils.h>
#include <android/binder_parcelable_utils.h>

#include "support/ParcelBytes.h"
#include "support/RecordPrinting.h"

namespace zq_test {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;
using ::ndk::ScopedAParcel;
using ::testing::HasSubstr;

// "été ✓": multi-byte UTF-8 travels as UTF-16, counted in units.
const std::string kUtf8 = "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93";

// A size field that counts itself, then the body.
ParcelBytes framed(const ParcelBytes& body) {
    return ParcelBytes().i32(static_cast<int32_t>(4 + body.size())).append(body);
}

// Pointers to members let a loop reach fields that have separate names. Slot i stands for
// strValue(i + 1), and the loop in taggedEvent() runs to 17, so the length and order of this table
// must stay in step with it.
std::string FmdEvent::*const kEventStrings[] = {
    &FmdEvent::strValue1,  &FmdEvent::strValue2,  &FmdEvent::strValue3,  &FmdEvent::strValue4,
    &FmdEvent::strValue5,  &FmdEvent::strValue6,  &FmdEvent::strValue7,  &FmdEvent::strValue8,
    &FmdEvent::strValue9,  &FmdEvent::strValue10, &FmdEvent::strValue11, &FmdEvent::strValue12,
    &FmdEvent::strValue13, &FmdEvent::strValue14, &FmdEvent::strValue15, &FmdEvent::strValue16,
    &FmdEvent::strValue17};

std::string eventText(int tag, int field) {
    // Tag 3 and field 10 give "e3s10". A toString() test further down spells out "e5s17" by hand
    // and has to follow a change of this format.
    return "e" + std::to_string(tag) + "s" + std::to_string(field);
}

// An event whose every field tells its tag and position apart from every other.
FmdEvent taggedEvent(int tag) {
    FmdEvent event;
    event.intValue1 = tag;
    // The tag must be nonzero for the integers to differ: 3 gives 3, -3 and 3000, but 0 would give
    // three zeros.
    event.intValue2 = -tag;
    event.intValue3 = tag * 1000;
    for (int i = 0; i < 17; ++i) event.*kEventStrings[i] = eventText(tag, i + 1);
    return event;
}

ParcelBytes taggedEventWire(int tag) {
    ParcelBytes body;
    body.i32(tag).i32(-tag).i32(tag * 1000);
    for (int i = 1; i <= 17; ++i) body.str(eventText(tag, i));
    return framed(body);
}

// A default event: three zero int32 and seventeen empty strings of 8 bytes each.
ParcelBytes defaultEventWire() {
    ParcelBytes wire;
    wire.i32(152).i32(0).i32(0).i32(0);
    for (int i = 0; i < 17; ++i) wire.str("");
    return wire;
}

struct GoldenCase {
    std::string name;
    ParcelBytes wire;
    std::function<void(const ParcelBytes&)> checkBothWays;
};

template <typename T>
GoldenCase golden(std::string name, T value, ParcelBytes wire) {
    auto check = [value](const ParcelBytes& expected) {
        ScopedAParcel out(AParcel_create());
        ASSERT_EQ(value.writeToParcel(out.get()), STATUS_OK);
        EXPECT_EQ(hexOf(bytesOf(out.get())), hexOf(expected.data()));
        EXPECT_EQ(AParcel_getDataPosition(out.get()), static_cast<int32_t>(expected.size()));

        ScopedAParcel in = expected.toParcel();
        T read;
        EXPECT_EQ(read.readFromParcel(in.get()), STATUS_OK);
        EXPECT_EQ(read, value);
        EXPECT_EQ(AParcel_getDataPosition(in.get()), static_cast<int32_t>(expected.size()));
    };
    return GoldenCase{std::move(name), std::move(wire), check};
}

FmdCmdData filledCmdData() {
    FmdCmdData data;
    data.intValue1 = -1;
    data.intValue2 = INT32_MAX;
    data.intValue3 = INT32_MIN;
    data.intValue4 = 4;
    data.strValue1 = "one";
    data.strValue2 = "";
    data.strValue3 = kUtf8;
    data.strValue4 = "four";
    data.strValue5 = "";
    data.strValue6 = "sixsix";
    data.strValue7 = "seven";
    return data;
}

TEST(RecordConformance, GoldenEncodingsBothWays) {
    const GoldenCase cases[] = {
        golden("IFacIntStr negative", IFacIntStr{-5, "hello"},
               ParcelBytes().i32(24).i32(-5).str("hello")),
        golden("IFacIntStr empty", IFacIntStr{0, ""}, ParcelBytes().i32(16).i32(0).str("")),
        golden("IFacIntStr utf8", IFacIntStr{INT32_MIN, kUtf8},
               ParcelBytes()
                   .i32(24)
                   .i32(INT32_MIN)
                   .i32(5)
                   .raw({0xe9, 0, 't', 0, 0xe9, 0, ' ', 0})
                   .raw({0x13, 0x27, 0, 0})),
        golden("IFacIntStrStr empty first", IFacIntStrStr{7, "", "second"},
               ParcelBytes().i32(36).i32(7).str("").str("second")),
        // Three characters fill two words with their zero unit; four spill into a third one.
        golden("IFacIntStrStr padding", IFacIntStrStr{-1, "abc", "abcd"},
               ParcelBytes().i32(36).i32(-1).str("abc").str("abcd")),
        golden("IFacBoolStr true empty", IFacBoolStr{true, ""},
               ParcelBytes().i32(16).boolean(true).str("")),
        golden("IFacBoolStr false", IFacBoolStr{false, "ok"},
               ParcelBytes().i32(20).boolean(false).str("ok")),
        golden("IFacIntByte signed", IFacIntByte{1, {-128, 0, 127}},
               ParcelBytes().i32(16).i32(1).bytes({0x80, 0x00, 0x7f})),
        golden("IFacIntByte empty", IFacIntByte{-2, {}}, ParcelBytes().i32(12).i32(-2).i32(0)),
        golden("IOemIntIntInt", IOemIntIntInt{1, 2, 3}, ParcelBytes().i32(16).i32(1).i32(2).i32(3)),
        golden("IOemIntIntInt extremes", IOemIntIntInt{-1, INT32_MIN, INT32_MAX},
               ParcelBytes().i32(16).i32(-1).i32(INT32_MIN).i32(INT32_MAX)),
        golden("FmdCmdData default", FmdCmdData{},
               ParcelBytes()
                   .i32(76)
                   .i32(0)
                   .i32(0)
                   .i32(0)
                   .i32(0)
                   .str("")
                   .str("")
                   .str("")
                   .str("")
                   .str("")
                   .str("")
                   .str("")),
        golden("FmdCmdData filled", filledCmdData(),
               framed(ParcelBytes()
                          .i32(-1)
                          .i32(INT32_MAX)
                          .i32(INT32_MIN)
                          .i32(4)
                          .str("one")
                          .str("")
                          .str(kUtf8)
                          .str("four")
                          .str("")
                          .str("sixsix")
                          .str("seven"))),
        golden("FmdEvent default", FmdEvent{}, defaultEventWire()),
        golden("FmdEvent filled", taggedEvent(3), taggedEventWire(3)),
        golden("FmdMsg empty list", FmdMsg{1, 2, 3, {}},
               ParcelBytes().i32(20).i32(1).i32(2).i32(3).i32(0)),
        // The list: its count, then each element behind its own marker 1, framed by itself.
        golden("FmdMsg two events", FmdMsg{-1, 0, 9, {taggedEvent(7), FmdEvent{}}},
               framed(ParcelBytes()
                          .i32(-1)
                          .i32(0)
                          .i32(9)
                          .i32(2)
                          .i32(1)
                          .append(taggedEventWire(7))
                          .i32(1)
                          .append(defaultEventWire()))),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.checkBothWays(c.wire);
    }
}

TEST(RecordConformance, WriteDataPutsMarkerOneBeforeTheRecord) {
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(::ndk::AParcel_writeData(parcel.get(), IOemIntIntInt{4, -5, 6}), STATUS_OK);
    EXPECT_EQ(hexOf(bytesOf(parcel.get())),
              hexOf(ParcelBytes().i32(1).i32(16).i32(4).i32(-5).i32(6).data()));
}

TEST(RecordConformance, ReadDataTakesAnyNonZeroMarkerAsPresent) {
    const IFacIntStr before{9, "old"};
    const ParcelBytes record = ParcelBytes().i32(16).i32(3).str("new");
    const struct {
        const char* name;
        ParcelBytes wire;
        binder_status_t status;
        IFacIntStr after;
    } cases[] = {
        {"marker 1", ParcelBytes().i32(1).append(record), STATUS_OK, {3, "new"}},
        {"marker 2", ParcelBytes().i32(2).append(record), STATUS_OK, {3, "new"}},
        {"marker -1", ParcelBytes().i32(-1).append(record), STATUS_OK, {3, "new"}},
        {"marker 0", ParcelBytes().i32(0).append(record), STATUS_UNEXPECTED_NULL, before},
        {"no marker", ParcelBytes(), STATUS_NOT_ENOUGH_DATA, before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel = c.wire.toParcel();
        IFacIntStr read = before;
        EXPECT_EQ(::ndk::AParcel_readData(parcel.get(), &read), c.status);
        EXPECT_EQ(read, c.after);
    }
}

TEST(RecordConformance, ToStringNamesTypeAndFields) {
    // toString() runs while the table is built, so records of different types can share one table
    // of strings.
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"IFacIntStr quotes escaped", IFacIntStr{-5, "say \"hi\""}.toString(),
         R"(IFacIntStr{intValue: -5, strValue: "say \"hi\""})"},
        {"IFacIntStrStr utf8", IFacIntStrStr{0, "a", kUtf8}.toString(),
         "IFacIntStrStr{intValue: 0, strValue1: \"a\", strValue2: \"" + kUtf8 + "\"}"},
        {"IFacBoolStr", IFacBoolStr{true, ""}.toString(),
         R"(IFacBoolStr{boolValue: true, strValue: ""})"},
        {"IFacIntByte bytes as numbers", IFacIntByte{1, {-128, 0, 127}}.toString(),
         "IFacIntByte{intValue: 1, byteValues: [-128, 0, 127]}"},
        {"IOemIntIntInt", IOemIntIntInt{1, -2, 3}.toString(),
         "IOemIntIntInt{intValue1: 1, intValue2: -2, intValue3: 3}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}

// The wide records: every field shows up once, in wire order.
TEST(RecordConformance, ToStringOfFmdRecordsListsEveryFieldInOrder) {
    auto names = [](const char* prefix, int ints, int strings) {
        std::vector<std::string> out;
        // The ": " at the end keeps a label from matching a longer one: "strValue1" would also be
        // found in "strValue10", "strValue1: " is not.
        for (int i = 1; i <= ints; ++i) out.push_back("intValue" + std::to_string(i) + ": ");
        for (int i = 1; i <= strings; ++i) out.push_back(prefix + std::to_string(i) + ": ");
        return out;
    };
    std::vector<std::string> msgFields = names("", 3, 0);
    // FmdMsg has no strings of its own, so its labels are three integers and the list. This label
    // reaches into the first element, which shows that the list prints its events under their type
    // name.
    msgFields.push_back("events: [FmdEvent{");
    const struct {
        const char* name;
        std::string text;
        std::string typeName;
        std::vector<std::string> fields;
    } cases[] = {
        {"FmdCmdData", filledCmdData().toString(), "FmdCmdData{", names("strValue", 4, 7)},
        {"FmdEvent", taggedEvent(5).toString(), "FmdEvent{", names("strValue", 3, 17)},
        {"FmdMsg", FmdMsg{1, 2, 3, {taggedEvent(5)}}.toString(), "FmdMsg{", msgFields},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With position 0, rfind can match only at the very start, so this is a prefix check.
        EXPECT_EQ(c.text.rfind(c.typeName, 0), 0u) << c.text;
        size_t from = 0;
        for (const std::string& field : c.fields) {
            const size_t at = c.text.find(field, from);
            ASSERT_NE(at, std::string::npos) << field << " missing or out of order in " << c.text;
            // Searching on from the end of the last match is what checks the order: a label that
            // stands only before the previous one is no longer found.
            from = at + field.size();
        }
    }
    const FmdMsg nested{0, 0, 0, {taggedEvent(5)}};
    // The three closers belong to the event, the list and the message, so nothing may follow
    // strValue17 in the event.
    EXPECT_THAT(nested.toString(), HasSubstr("strValue17: \"e5s17\"}]}"));
}

// Flipping the lowest bit gives another value for any input and cannot overflow: INT32_MAX from
// filledCmdData() becomes INT32_MAX - 1, where adding 1 would be undefined.
void changeValue(int32_t& value) { value ^= 1; }
void changeValue(bool& value) { value = !value; }
// Appending also changes an empty string, such as strValue2 in filledCmdData().
void changeValue(std::string& value) { value += "x"; }
// Needs a vector that is not empty and whose last byte is neither 0 nor -128, as negation leaves
// those two unchanged after the cast. The test passes {1, 2}, which becomes {1, -2}.
void changeValue(std::vector<int8_t>& value) { value.back() = static_cast<int8_t>(-value.back()); }
// The change sits in the last field of the last event, so the comparison has to go all the way
// down to notice it. The list must not be empty.
void changeValue(std::vector<FmdEvent>& value) { value.back().strValue17 += "x"; }

// Changing any single field makes the records differ; a copy compares equal.
template <typename T, typename... Members>
void expectEveryFieldCompared(const T& base, Members T::*... members) {
    const T copy = base;
    // Equality and inequality are asked separately, here and for each changed field, because one
    // operator could be wrong while the other is right.
    EXPECT_TRUE(copy == base);
    EXPECT_FALSE(copy != base);
    int index = 0;
    // A generic lambda, since the member pointers differ in type. The comma fold below calls it
    // from left to right, so "field #2" is the second pointer passed.
    auto checkOne = [&](auto member) {
        SCOPED_TRACE("field #" + std::to_string(++index));
        // Each member starts from a fresh copy of the base, so exactly one field differs and no
        // earlier change can hide a field the operators skip.
        T changed = base;
        changeValue(changed.*member);
        EXPECT_FALSE(changed == base);
        EXPECT_TRUE(changed != base);
    };
    (checkOne(members), ...);
}

// The member lists are kept by hand and nothing here notices one left out, so a field added to a
// record must be added to its list. The inner blocks end one trace before the next begins.
TEST(RecordConformance, EqualityComparesEveryField) {
    {
        SCOPED_TRACE("IFacIntStr");
        expectEveryFieldCompared(IFacIntStr{1, "a"}, &IFacIntStr::intValue, &IFacIntStr::strValue);
    }
    {
        SCOPED_TRACE("IFacIntStrStr");
        expectEveryFieldCompared(IFacIntStrStr{1, "a", "b"}, &IFacIntStrStr::intValue,
                                 &IFacIntStrStr::strValue1, &IFacIntStrStr::strValue2);
    }
    {
        SCOPED_TRACE("IFacBoolStr");
        expectEveryFieldCompared(IFacBoolStr{true, "a"}, &IFacBoolStr::boolValue,
                                 &IFacBoolStr::strValue);
    }
    {
        SCOPED_TRACE("IFacIntByte");
        expectEveryFieldCompared(IFacIntByte{1, {1, 2}}, &IFacIntByte::intValue,
                                 &IFacIntByte::byteValues);
    }
    {
        SCOPED_TRACE("IOemIntIntInt");
        expectEveryFieldCompared(IOemIntIntInt{1, 2, 3}, &IOemIntIntInt::intValue1,
                                 &IOemIntIntInt::intValue2, &IOemIntIntInt::intValue3);
    }
    {
        SCOPED_TRACE("FmdCmdData");
        expectEveryFieldCompared(
            filledCmdData(), &FmdCmdData::intValue1, &FmdCmdData::intValue2, &FmdCmdData::intValue3,
            &FmdCmdData::intValue4, &FmdCmdData::strValue1, &FmdCmdData::strValue2,
            &FmdCmdData::strValue3, &FmdCmdData::strValue4, &FmdCmdData::strValue5,
            &FmdCmdData::strValue6, &FmdCmdData::strValue7);
    }
    {
        SCOPED_TRACE("FmdEvent");
        expectEveryFieldCompared(
            taggedEvent(1), &FmdEvent::intValue1, &FmdEvent::intValue2, &FmdEvent::intValue3,
            &FmdEvent::strValue1, &FmdEvent::strValue2, &FmdEvent::strValue3, &FmdEvent::strValue4,
            &FmdEvent::strValue5, &FmdEvent::strValue6, &FmdEvent::strValue7, &FmdEvent::strValue8,
            &FmdEvent::strValue9, &FmdEvent::strValue10, &FmdEvent::strValue11,
            &FmdEvent::strValue12, &FmdEvent::strValue13, &FmdEvent::strValue14,
            &FmdEvent::strValue15, &FmdEvent::strValue16, &FmdEvent::strValue17);
    }
    {
        SCOPED_TRACE("FmdMsg");
        // With two events the change falls in the second while the first stays equal, so a
        // comparison that stopped after one element would be caught.
        const FmdMsg base{1, 2, 3, {taggedEvent(1), taggedEvent(2)}};
        expectEveryFieldCompared(base, &FmdMsg::intValue1, &FmdMsg::intValue2, &FmdMsg::intValue3,
                                 &FmdMsg::events);
        // The first two events stay equal and a default one follows: lists that agree up to the
        // end of the shorter one must still differ.
        FmdMsg longer = base;
        longer.events.push_back(FmdEvent{});
        EXPECT_TRUE(longer != base);
    }
}

// The records are VINTF-stable, as their interface is: a holder of either stability takes them.
TEST(RecordConformance, RecordsTravelInAHolderOfEitherStability) {
    for (const auto stability : {::ndk::STABILITY_LOCAL, ::ndk::STABILITY_VINTF}) {
        SCOPED_TRACE(stability);
        ::ndk::AParcelableHolder holder(stability);
        ASSERT_EQ(holder.setParcelable(filledCmdData()), STATUS_OK);
        std::optional<FmdCmdData> cmd;
        ASSERT_EQ(holder.getParcelable(&cmd), STATUS_OK);
        EXPECT_EQ(cmd, filledCmdData());
        const FmdMsg message{1, 2, 3, {taggedEvent(4)}};
        ASSERT_EQ(holder.setParcelable(message), STATUS_OK);
        std::optional<FmdMsg> read;
        ASSERT_EQ(holder.getParcelable(&read), STATUS_OK);
        EXPECT_EQ(read, message);
    }
    static_assert(IFacIntStr::_aidl_stability == ::ndk::STABILITY_VINTF);
    static_assert(IOemIntIntInt::_aidl_stability == ::ndk::STABILITY_VINTF);
}

}  // namespace
}  // namespace zq_test
