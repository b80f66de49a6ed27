// FmdMsg's list of events on the wire, and the allocators and element callbacks the parcel
// calls while it reads strings, byte vectors and lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdEvent.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdMsg.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include "support/ParcelBytes.h"
#include "support/RecordPrinting.h"

namespace zq_test {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;
using ::ndk::ScopedAParcel;

// Pointers to members let event() fill the strings in a loop. Entry i is the field numbered i + 1,
// and eventWire() writes the strings in this same order, so reordering the table would make the
// expected bytes disagree with the written ones.
std::string FmdEvent::*const kStrings[] = {
    &FmdEvent::strValue1,  &FmdEvent::strValue2,  &FmdEvent::strValue3,  &FmdEvent::strValue4,
    &FmdEvent::strValue5,  &FmdEvent::strValue6,  &FmdEvent::strValue7,  &FmdEvent::strValue8,
    &FmdEvent::strValue9,  &FmdEvent::strValue10, &FmdEvent::strValue11, &FmdEvent::strValue12,
    &FmdEvent::strValue13, &FmdEvent::strValue14, &FmdEvent::strValue15, &FmdEvent::strValue16,
    &FmdEvent::strValue17};

// text("new", 2, 3) gives "new2/3". The slash keeps the two numbers apart: without it, tag 1 with
// field 11 and tag 11 with field 1 would both give "new111".
std::string text(const char* prefix, int tag, int field) {
    return prefix + std::to_string(tag) + "/" + std::to_string(field);
}

// Every string differs from every other, across fields and across events.
FmdEvent event(int tag, const char* prefix = "new") {
    FmdEvent e;
    // Tag 3 gives 3, 30 and -3. For a nonzero tag the three values differ, so two int32 fields
    // swapped on the wire would show up in a comparison.
    e.intValue1 = tag;
    e.intValue2 = tag * 10;
    e.intValue3 = -tag;
    // The 17 has to match the entries of kStrings and the loop bound in eventWire().
    for (int i = 0; i < 17; ++i) e.*kStrings[i] = text(prefix, tag, i + 1);
    return e;
}

// The size in front counts its own four bytes as well as the body: a body of 16 bytes is framed
// with 20.
ParcelBytes framed(const ParcelBytes& body) {
    return ParcelBytes().i32(static_cast<int32_t>(4 + body.size())).append(body);
}

// The expected bytes are put together by hand, without writeToParcel(), so a mistake in the
// generated writer cannot repeat itself in the expectation. The int32 fields come first, then the
// strings, all inside one size.
ParcelBytes eventWire(int tag) {
    ParcelBytes body;
    body.i32(tag).i32(tag * 10).i32(-tag);
    for (int i = 1; i <= 17; ++i) body.str(text("new", tag, i));
    return framed(body);
}

// An element written by a writer that knew only the three int32.
ParcelBytes intsOnlyWire(int tag) { return ParcelBytes().i32(16).i32(tag).i32(tag * 10).i32(-tag); }

// What reading intsOnlyWire(tag) over `old` should leave: new integers, and the strings `old`
// already had. The argument is a copy, so the caller's event stays as it was.
FmdEvent intsOnlyOver(FmdEvent old, int tag) {
    old.intValue1 = tag;
    old.intValue2 = tag * 10;
    old.intValue3 = -tag;
    return old;
}

// A message with the int32 fields 1, 2, 3 and the given list bytes (count and elements).
ParcelBytes messageWire(const ParcelBytes& list) {
    // The outer size covers the list too. Callers pass broken lists as well, and the frame around
    // them still has the right size, so a failure comes from the list itself.
    return framed(ParcelBytes().i32(1).i32(2).i32(3).append(list));
}

TEST(FmdList, EmptyListIsCountZero) {
    const FmdMsg empty{1, 2, 3, {}};
    // 20 is the size itself (4), three int32 (12) and the count (4). An empty list adds no bytes
    // after its count.
    const ParcelBytes wire = ParcelBytes().i32(20).i32(1).i32(2).i32(3).i32(0);
    ScopedAParcel out(AParcel_create());
    ASSERT_EQ(empty.writeToParcel(out.get()), STATUS_OK);
    EXPECT_EQ(hexOf(bytesOf(out.get())), hexOf(wire.data()));

    // Read over a list that held elements: the incoming length wins.
    ScopedAParcel in = wire.toParcel();
    // Every field starts with a value other than the expected one, so a field the reader skipped
    // would break the equality below.
    FmdMsg read{9, 9, 9, {event(1, "old"), event(2, "old")}};
    EXPECT_EQ(read.readFromParcel(in.get()), STATUS_OK);
    EXPECT_EQ(read, empty);
}

TEST(FmdList, ElementsTravelInOrder) {
    const FmdMsg message{1, 2, 3, {event(1), event(2), event(3), event(4)}};
    // Each element is a marker of 1, saying that it is present, followed by the event with its own
    // size in front. The count stands once, before the first marker.
    const ParcelBytes wire = messageWire(ParcelBytes()
                                             .i32(4)
                                             .i32(1)
                                             .append(eventWire(1))
                                             .i32(1)
                                             .append(eventWire(2))
                                             .i32(1)
                                             .append(eventWire(3))
                                             .i32(1)
                                             .append(eventWire(4)));
    ScopedAParcel out(AParcel_create());
    ASSERT_EQ(message.writeToParcel(out.get()), STATUS_OK);
    EXPECT_EQ(hexOf(bytesOf(out.get())), hexOf(wire.data()));

    ScopedAParcel in = wire.toParcel();
    FmdMsg read;
    ASSERT_EQ(read.readFromParcel(in.get()), STATUS_OK);
    // This must stop the test on a mismatch, because the loop below indexes four elements.
    ASSERT_EQ(read.events.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        EXPECT_EQ(read.events[i], message.events[i]);
    }
    // The position is at the very end: the reader took all of the elements and left no bytes
    // behind.
    EXPECT_EQ(AParcel_getDataPosition(in.get()), static_cast<int32_t>(wire.size()));
}

// The list is resized to the incoming count before any element is read; elements that stay
// are read in place, so what a short element does not carry keeps its old value.
TEST(FmdList, ReadReusesSurvivingElements) {
    // In the first case three old events meet a count of 2. The third is dropped, the first gets
    // 5, 50 and -5 but keeps "old1/1" and its other strings, and the second is replaced in full.
    // In the second case the elements added by the growth have no old strings, so the short event
    // 6 ends with default ones.
    const struct {
        const char* name;
        std::vector<FmdEvent> before;
        ParcelBytes list;
        std::vector<FmdEvent> after;
    } cases[] = {
        {"shrink, short survivor keeps its strings",
         {event(1, "old"), event(2, "old"), event(3, "old")},
         ParcelBytes().i32(2).i32(1).append(intsOnlyWire(5)).i32(1).append(eventWire(6)),
         {intsOnlyOver(event(1, "old"), 5), event(6)}},
        {"grow, new short elements start default",
         {event(1, "old")},
         ParcelBytes()
             .i32(3)
             .i32(1)
             .append(intsOnlyWire(5))
             .i32(1)
             .append(intsOnlyWire(6))
             .i32(1)
             .append(eventWire(7)),
         {intsOnlyOver(event(1, "old"), 5), intsOnlyOver(FmdEvent{}, 6), event(7)}},
        {"same length, full elements replace everything",
         {event(1, "old"), event(2, "old")},
         ParcelBytes().i32(2).i32(1).append(eventWire(3)).i32(1).append(eventWire(4)),
         {event(3), event(4)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel in = messageWire(c.list).toParcel();
        FmdMsg read{0, 0, 0, c.before};
        ASSERT_EQ(read.readFromParcel(in.get()), STATUS_OK);
        EXPECT_EQ(read, (FmdMsg{1, 2, 3, c.after}));
    }
}

TEST(FmdList, BrokenListsFailTheRead) {
    const std::vector<FmdEvent> old{event(1, "old"), event(2, "old")};
    // In the first case two old events grow to three. Event 5 is read into the first, the marker 0
    // stops the read at the second, which keeps its old value, and the third stays default
    // although bytes for event 7 follow. In the last case the element claims 3 bytes, fewer than
    // the size field itself takes, so it is refused with its old value intact.
    const struct {
        const char* name;
        ParcelBytes list;
        binder_status_t status;
        std::vector<FmdEvent> after;
    } cases[] = {
        // Elements before the null one are read; the list already has the incoming length.
        {"marker 0 in the middle",
         ParcelBytes().i32(3).i32(1).append(eventWire(5)).i32(0).i32(1).append(eventWire(7)),
         STATUS_UNEXPECTED_NULL,
         {event(5), event(2, "old"), FmdEvent{}}},
        {"marker 0 first", ParcelBytes().i32(1).i32(0), STATUS_UNEXPECTED_NULL, {event(1, "old")}},
        // A null list is refused before the list changes.
        {"null list", ParcelBytes().i32(-1), STATUS_UNEXPECTED_NULL, old},
        {"element size 3",
         ParcelBytes().i32(1).i32(1).i32(3).i32(0),
         STATUS_BAD_VALUE,
         {event(1, "old")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel in = messageWire(c.list).toParcel();
        FmdMsg read{0, 0, 0, old};
        // A mismatch here does not end the test: the state left after a failed read is checked
        // too.
        EXPECT_EQ(read.readFromParcel(in.get()), c.status);
        // The int32 fields come before the list, so they were read.
        EXPECT_EQ(read, (FmdMsg{1, 2, 3, c.after}));
    }
}

// Untouched: a sentinel written before the call is still there after a refusal.
char* const kUnsetBuffer = reinterpret_cast<char*>(0x1);

// The length passed in counts the terminating zero, so the string ends up one shorter: 6 gives a
// size of 5. Length 1 is therefore valid empty text, while 0 has no room even for the zero and is
// refused like a negative one.
TEST(FmdList, StringAllocator) {
    const struct {
        const char* name;
        std::string before;
        int32_t length;
        bool accepted;
        size_t size;
    } cases[] = {
        {"null", "keep", -1, false, 4},
        {"most negative", "keep", std::numeric_limits<int32_t>::min(), false, 4},
        {"zero", "keep", 0, false, 4},
        {"one is empty text", "keep", 1, true, 0},
        {"grow", "ab", 6, true, 5},
        {"grow past its storage", "ab", 41, true, 40},
        {"shrink", "a longer string than needed", 3, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target = c.before;
        char* buffer = kUnsetBuffer;
        // The test has to stop here on a mismatch, since the writes below would otherwise go
        // through the sentinel pointer.
        ASSERT_EQ(::ndk::AParcel_stdStringAllocator(&target, c.length, &buffer), c.accepted);
        ASSERT_EQ(target.size(), c.size);
        if (!c.accepted) {
            EXPECT_EQ(target, c.before);
            EXPECT_EQ(buffer, kUnsetBuffer);
            continue;
        }
        // The buffer is the string's own storage and holds length bytes: text and zero.
        EXPECT_EQ(buffer, target.data());
        // Fills all but the last byte, wrapping after z: length 41 gives 40 letters, a to z and
        // then a to n.
        for (int32_t i = 0; i + 1 < c.length; ++i) buffer[i] = static_cast<char>('a' + i % 26);
        // This lands on the string's own terminator, at index size(), where writing a zero is
        // allowed.
        buffer[c.length - 1] = '\0';
        std::string expected;
        for (size_t i = 0; i < c.size; ++i) expected += static_cast<char>('a' + i % 26);
        EXPECT_EQ(target, expected);
    }
}

// Here the length is a plain element count with no terminator, so 0 is accepted and empties the
// vector, unlike in the string allocator. The buffer is int8_t* for both byte types, hence the
// cast in the comparison.
template <typename Byte>
void checkByteVectorAllocator() {
    int8_t* const unset = reinterpret_cast<int8_t*>(0x1);
    const struct {
        const char* name;
        std::vector<Byte> before;
        int32_t length;
        bool accepted;
        std::vector<Byte> after;
    } cases[] = {
        {"null", {1, 2}, -1, false, {1, 2}},
        {"most negative", {1, 2}, std::numeric_limits<int32_t>::min(), false, {1, 2}},
        {"empty", {1, 2}, 0, true, {}},
        {"grow adds zeros", {1, 2}, 4, true, {1, 2, 0, 0}},
        {"shrink drops the end", {1, 2, 3}, 1, true, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Byte> target = c.before;
        int8_t* buffer = unset;
        EXPECT_EQ(::ndk::AParcel_stdVectorAllocator<Byte>(&target, c.length, &buffer), c.accepted);
        EXPECT_EQ(target, c.after);
        // For an accepted length of 0 the buffer is not checked, because data() of an empty vector
        // may or may not be null.
        if (!c.accepted) {
            EXPECT_EQ(buffer, unset);
        } else if (!target.empty()) {
            EXPECT_EQ(buffer, reinterpret_cast<int8_t*>(target.data()));
        }
    }
}

TEST(FmdList, ByteVectorAllocator) {
    {
        SCOPED_TRACE("signed");
        checkByteVectorAllocator<int8_t>();
    }
    {
        SCOPED_TRACE("unsigned");
        checkByteVectorAllocator<uint8_t>();
    }
}

// This allocator hands out no buffer. It only sets the length, and the elements are then read one
// by one through the callback that takes an index.
TEST(FmdList, ListAllocator) {
    const struct {
        const char* name;
        int32_t length;
        bool accepted;
        std::vector<FmdEvent> after;
    } cases[] = {
        {"null", -1, false, {event(1, "old"), event(2, "old")}},
        {"most negative",
         std::numeric_limits<int32_t>::min(),
         false,
         {event(1, "old"), event(2, "old")}},
        {"empty", 0, true, {}},
        {"shrink keeps the first", 1, true, {event(1, "old")}},
        {"grow keeps survivors, adds defaults",
         4,
         true,
         {event(1, "old"), event(2, "old"), FmdEvent{}, FmdEvent{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FmdEvent> target{event(1, "old"), event(2, "old")};
        EXPECT_EQ(::ndk::AParcel_stdVectorExternalAllocator<FmdEvent>(&target, c.length),
                  c.accepted);
        EXPECT_EQ(target, c.after);
    }
}

TEST(FmdList, ElementCallbacksCheckTheIndex) {
    std::vector<FmdEvent> list{event(1), event(2)};
    // 2 is the first index past a list of two. The largest size_t would slip through a check
    // written as index + 1 <= size, since the sum wraps to 0.
    const size_t badIndexes[] = {2, 3, std::numeric_limits<size_t>::max()};
    for (size_t index : badIndexes) {
        SCOPED_TRACE("index " + std::to_string(index));
        ScopedAParcel out(AParcel_create());
        EXPECT_NE(::ndk::AParcel_writeStdVectorParcelableElement<FmdEvent>(out.get(), &list, index),
                  STATUS_OK);
        // Not even the marker was written before the index was refused.
        EXPECT_EQ(AParcel_getDataSize(out.get()), 0);

        // The bytes are a well-formed element, so only the index can be the cause of the refusal.
        // The position staying at 0 shows that the marker was not consumed either.
        ScopedAParcel in = ParcelBytes().i32(1).append(eventWire(9)).toParcel();
        EXPECT_NE(::ndk::AParcel_readStdVectorParcelableElement<FmdEvent>(in.get(), &list, index),
                  STATUS_OK);
        EXPECT_EQ(AParcel_getDataPosition(in.get()), 0);
    }
    EXPECT_EQ(list, (std::vector<FmdEvent>{event(1), event(2)}));
}

TEST(FmdList, ElementCallbacksInRange) {
    std::vector<FmdEvent> list{event(1), event(2)};
    ScopedAParcel out(AParcel_create());
    ASSERT_EQ(::ndk::AParcel_writeStdVectorParcelableElement<FmdEvent>(out.get(), &list, 1),
              STATUS_OK);
    EXPECT_EQ(hexOf(bytesOf(out.get())), hexOf(ParcelBytes().i32(1).append(eventWire(2)).data()));

    // Any of the nonzero markers tried here counts as present, negative ones included; only 0
    // means null. A full event follows the marker in that case too, and list[1] still keeps event
    // 2.
    const struct {
        const char* name;
        int32_t marker;
        binder_status_t status;
        FmdEvent after;
    } cases[] = {
        {"marker 1", 1, STATUS_OK, event(9)},
        {"marker 2", 2, STATUS_OK, event(9)},
        {"marker -1", -1, STATUS_OK, event(9)},
        {"marker 0", 0, STATUS_UNEXPECTED_NULL, event(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Successful cases overwrite list[1], so each case starts from a fresh list.
        list = {event(1), event(2)};
        ScopedAParcel in = ParcelBytes().i32(c.marker).append(eventWire(9)).toParcel();
        EXPECT_EQ(::ndk::AParcel_readStdVectorParcelableElement<FmdEvent>(in.get(), &list, 1),
                  c.status);
        EXPECT_EQ(list[0], event(1));
        EXPECT_EQ(list[1], c.after);
    }
}

}  // namespace
}  // namespace zq_test
