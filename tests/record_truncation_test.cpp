// Records cut short at every byte, and records whose size fields, list counts and string
// lengths claim far more than the parcel holds: each read fails with a code, stays inside the
// data, and never asks for storage the data could not fill.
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
#include <android/binder_parcel_utils.h>

#include "support/ObservedAllocations.h"
#include "support/ParcelBytes.h"
#include "support/Samples.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

using ::ndk::ScopedAParcel;

// Far beyond anything the tiny parcels below could describe: a length taken from the wire and
// handed to an allocator shows at once, whether or not the machine could have granted it.
constexpr size_t kLargeRequest = 64 * 1024;
// As a string length, this no longer fits in int32 once the closing zero is added. The cases with
// 1 or 2 less get past that step, but rounding up to a multiple of 4 then gives 2^31, which does
// not fit either.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

template <typename T>
std::vector<uint8_t> encode(const T& value, bool withMarker) {
    ScopedAParcel parcel(AParcel_create());
    const binder_status_t status = withMarker ? ::ndk::AParcel_writeData(parcel.get(), value)
                                              : value.writeToParcel(parcel.get());
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns the bytes.
    EXPECT_EQ(status, STATUS_OK);
    return bytesOf(parcel.get());
}

// Every proper prefix of a valid encoding, read both bare and behind its presence marker.
template <typename T>
void sweepCuts(const char* typeName, const std::vector<T>& values) {
    for (size_t v = 0; v < values.size(); ++v) {
        for (bool withMarker : {false, true}) {
            SCOPED_TRACE(std::string(typeName) + " value #" + std::to_string(v) +
                         (withMarker ? " with marker" : ""));
            const std::vector<uint8_t> full = encode(values[v], withMarker);
            // Cuts are gathered and reported once for each value and form, so one broken reader
            // does not print a failure for every byte.
            std::vector<size_t> accepted;
            std::vector<size_t> overran;
            // Stops before the full size, since the whole encoding is valid. A default IFacIntStr
            // has 16 bytes and is cut at 0 to 15; behind its marker it is cut at 0 to 19.
            for (size_t cut = 0; cut < full.size(); ++cut) {
                ScopedAParcel parcel(AParcel_create());
                ASSERT_EQ(AParcel_unmarshal(parcel.get(), full.data(), cut), STATUS_OK);
                T read;
                const binder_status_t status = withMarker
                                                   ? ::ndk::AParcel_readData(parcel.get(), &read)
                                                   : read.readFromParcel(parcel.get());
                if (status == STATUS_OK) accepted.push_back(cut);
                // The cast also turns a negative position into a huge number, which then counts as
                // an overrun.
                if (static_cast<size_t>(AParcel_getDataPosition(parcel.get())) > cut) {
                    overran.push_back(cut);
                }
            }
            // front() on an empty vector would be undefined, but the message is evaluated only
            // when the expectation fails, and then there is an element. The same holds for the
            // check after it.
            EXPECT_TRUE(accepted.empty()) << "cuts read as whole records, first at byte "
                                          << accepted.front() << " of " << full.size();
            EXPECT_TRUE(overran.empty())
                << "reads ending past the data, first at cut " << overran.front();
        }
    }
}

// The written-out strings move the end of the data within a word: "abc" and its zero fill 4 bytes,
// while "abcd" leaves three bytes of padding. A cut inside the padding has to fail too.
TEST(RecordTruncation, EveryCutOfEveryRecordFails) {
    sweepCuts<IFacIntStr>("IFacIntStr", {{},
                                         sample<IFacIntStr>(0),
                                         sample<IFacIntStr>(3),
                                         IFacIntStr{-1, "abc"},
                                         IFacIntStr{1, "abcd"}});
    sweepCuts<IFacIntStrStr>("IFacIntStrStr",
                             {{}, sample<IFacIntStrStr>(0), IFacIntStrStr{5, "x", "yz"}});
    sweepCuts<IFacBoolStr>("IFacBoolStr", {{}, sample<IFacBoolStr>(1), IFacBoolStr{true, ""}});
    // Byte arrays carry no closing zero: one byte leaves three of padding, and five bytes take two
    // words.
    sweepCuts<IFacIntByte>(
        "IFacIntByte",
        {{}, sample<IFacIntByte>(0), IFacIntByte{1, {-128}}, IFacIntByte{2, {1, 2, 3, 4, 5}}});
    sweepCuts<IOemIntIntInt>("IOemIntIntInt", {{}, sample<IOemIntIntInt>(0)});
    sweepCuts<FmdCmdData>("FmdCmdData", {{}, sample<FmdCmdData>(0), sample<FmdCmdData>(3)});
    sweepCuts<FmdEvent>("FmdEvent", {{}, sample<FmdEvent>(1), sample<FmdEvent>(4)});
    // The middle value has 176 bytes: 20 for the message up to its count, 4 for the marker and 152
    // for the default event. The cuts thus fall in the outer fields, in the marker and inside the
    // nested record.
    sweepCuts<FmdMsg>("FmdMsg", {{}, FmdMsg{1, 2, 3, {FmdEvent{}}}, sample<FmdMsg>(0)});
}

// Gives the readers of different records one signature, so a table can hold them as plain function
// pointers. The record is dropped, as only the status matters.
template <typename T>
binder_status_t readInto(const AParcel* parcel) {
    T record;
    return record.readFromParcel(parcel);
}

// For wires that begin with a marker; readInto() would take that first word for the record's size.
template <typename T>
binder_status_t readWithMarker(const AParcel* parcel) {
    T record;
    return ::ndk::AParcel_readData(parcel, &record);
}

TEST(RecordTruncation, HostileLengthsFailWithoutLargeAllocations) {
    const struct {
        const char* name;
        ParcelBytes wire;
        binder_status_t (*read)(const AParcel*);
    } cases[] = {
        {"string of INT32_MAX bytes", ParcelBytes().i32(16).i32(1).i32(kInt32Max).str("tail"),
         &readInto<IFacIntStr>},
        {"string of 2 GiB in a record of INT32_MAX",
         ParcelBytes().i32(kInt32Max).i32(1).i32(kInt32Max - 1), &readInto<IFacIntStr>},
        {"second string of 1 GiB", ParcelBytes().i32(28).i32(1).str("a").i32(0x40000000).i32(0),
         &readInto<IFacIntStrStr>},
        {"last string of FmdCmdData",
         ParcelBytes()
             .i32(76)
             .i32(1)
             .i32(2)
             .i32(3)
             .i32(4)
             .str("")
             .str("")
             .str("")
             .str("")
             .str("")
             .str("")
             .i32(kInt32Max - 2),
         &readInto<FmdCmdData>},
        {"byte array of INT32_MAX", ParcelBytes().i32(16).i32(1).i32(kInt32Max).i32(0),
         &readInto<IFacIntByte>},
        {"byte array of 1 GiB behind a marker",
         ParcelBytes().i32(1).i32(16).i32(1).i32(0x40000000).i32(0), &readWithMarker<IFacIntByte>},
        {"list of INT32_MAX events",
         ParcelBytes().i32(24).i32(1).i32(2).i32(3).i32(kInt32Max).i32(1), &readInto<FmdMsg>},
        {"list of 2^28 events", ParcelBytes().i32(kInt32Max).i32(1).i32(2).i32(3).i32(1 << 28),
         &readInto<FmdMsg>},
        {"event of 1 GiB with a 2 GiB string",
         ParcelBytes()
             .i32(kInt32Max)
             .i32(1)
             .i32(2)
             .i32(3)
             .i32(1)
             .i32(1)
             .i32(0x40000000)
             .i32(1)
             .i32(2)
             .i32(3)
             .i32(kInt32Max - 1),
         &readInto<FmdMsg>},
        {"event string of INT32_MAX", ParcelBytes().i32(152).i32(1).i32(2).i32(3).i32(kInt32Max),
         &readInto<FmdEvent>},
        {"five elements claimed, the first sized INT32_MAX",
         ParcelBytes().i32(40).i32(1).i32(2).i32(3).i32(5).i32(1).i32(kInt32Max).i32(0).i32(0).i32(
             0),
         &readInto<FmdMsg>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel = c.wire.toParcel();
        binder_status_t status = STATUS_OK;
        const size_t largest = largestRequestDuring([&] { status = c.read(parcel.get()); });
        EXPECT_NE(status, STATUS_OK);
        EXPECT_LT(largest, kLargeRequest);
        EXPECT_LE(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
    }
}

// Without this the test above could pass with a counter the library never reaches.
TEST(RecordTruncation, CounterSeesAllocationsMadeInsideTheLibrary) {
    const std::vector<uint8_t> bytes(1 << 20, 0x5a);
    ScopedAParcel parcel = ParcelBytes()
                               .i32(static_cast<int32_t>(8 + 4 + bytes.size()))
                               .i32(1)
                               .bytes(bytes)
                               .toParcel();
    IFacIntByte record;
    binder_status_t status = STATUS_OK;
    const size_t largest =
        largestRequestDuring([&] { status = record.readFromParcel(parcel.get()); });
    ASSERT_EQ(status, STATUS_OK);
    EXPECT_EQ(record.byteValues.size(), bytes.size());
    EXPECT_GE(largest, bytes.size());
}

}  // namespace
}  // namespace zq_test
