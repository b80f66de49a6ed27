// The parcelable holder: it carries a parcelable it need not know, hands it back only as its own
// type, keeps its stability, and survives a hostile read unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcelable_utils.h>

#include "support/ParcelBytes.h"

namespace zq_test {
namespace {

using ::ndk::AParcelableHolder;
using ::ndk::ScopedAParcel;

// Two parcelables as an interface's generated code declares them.
struct Label {
    // The name a holder goes by when asked for its content as some type, so each parcelable here
    // needs its own.
    static const char* descriptor;
    // A holder compares this with its own stability in setParcelable and refuses a parcelable that
    // promises less.
    static constexpr ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;
    std::string text;

    binder_status_t writeToParcel(AParcel* parcel) const {
        return ndk::AParcel_writeString(parcel, text);
    }
    binder_status_t readFromParcel(const AParcel* parcel) {
        return ndk::AParcel_readString(parcel, &text);
    }
};
const char* Label::descriptor = "zq.test.Label";

// Differs from Label in both descriptor and stability, so it serves as the wrong type in one test
// and the refused one in another.
struct LocalOnly {
    static const char* descriptor;
    static constexpr ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_LOCAL;
    int32_t value = 0;

    binder_status_t writeToParcel(AParcel* parcel) const {
        return AParcel_writeInt32(parcel, value);
    }
    binder_status_t readFromParcel(const AParcel* parcel) {
        return AParcel_readInt32(parcel, &value);
    }
};
const char* LocalOnly::descriptor = "zq.test.LocalOnly";

// Writes the holder, reads it into a fresh one of the given stability.
binder_status_t throughParcel(const AParcelableHolder& holder, AParcelableHolder* into) {
    ScopedAParcel parcel(AParcel_create());
    binder_status_t status = holder.writeToParcel(parcel.get());
    if (status != STATUS_OK) return status;
    AParcel_setDataPosition(parcel.get(), 0);
    return into->readFromParcel(parcel.get());
}

TEST(ParcelableHolder, HandsBackWhatItHoldsOnlyAsItsOwnType) {
    AParcelableHolder holder(::ndk::STABILITY_VINTF);
    std::optional<Label> label;
    // Asking an empty holder is not an error: the status is OK and the optional has no value.
    ASSERT_EQ(holder.getParcelable(&label), STATUS_OK);
    EXPECT_FALSE(label.has_value());

    ASSERT_EQ(holder.setParcelable(Label{"hello"}), STATUS_OK);
    AParcelableHolder received(::ndk::STABILITY_VINTF);
    ASSERT_EQ(throughParcel(holder, &received), STATUS_OK);
    ASSERT_EQ(received.getParcelable(&label), STATUS_OK);
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(label->text, "hello");

    // Starts with a value, so finding none afterwards proves that the mismatch cleared it. A wrong
    // type is reported that way and not by the status.
    std::optional<LocalOnly> other = LocalOnly{5};
    ASSERT_EQ(received.getParcelable(&other), STATUS_OK);
    EXPECT_FALSE(other.has_value());

    // A copy holds the same; a reset holder holds nothing.
    AParcelableHolder copy = received;
    // Resetting the source after the copy shows that the copy does not depend on it.
    received.reset();
    ASSERT_EQ(copy.getParcelable(&label), STATUS_OK);
    EXPECT_EQ(label->text, "hello");
    // The label still says "hello" from the copy, so the empty holder has to clear it.
    ASSERT_EQ(received.getParcelable(&label), STATUS_OK);
    EXPECT_FALSE(label.has_value());
}

TEST(ParcelableHolder, AParcelableThatMayTravelLessFarIsRefused) {
    AParcelableHolder vintf(::ndk::STABILITY_VINTF);
    EXPECT_EQ(vintf.setParcelable(LocalOnly{1}), STATUS_BAD_VALUE);
    AParcelableHolder local(::ndk::STABILITY_LOCAL);
    // A local holder accepts either stability, and the second call replaces what the first stored.
    EXPECT_EQ(local.setParcelable(LocalOnly{1}), STATUS_OK);
    EXPECT_EQ(local.setParcelable(Label{"x"}), STATUS_OK);
}

TEST(ParcelableHolder, AReadThatCannotSucceedKeepsTheHolderAndThePosition) {
    // What a genuine holder of "kept" looks like, to start each case from.
    AParcelableHolder genuine(::ndk::STABILITY_LOCAL);
    ASSERT_EQ(genuine.setParcelable(Label{"kept"}), STATUS_OK);

    const struct {
        const char* name;
        ParcelBytes wire;
        binder_status_t expected;
    } cases[] = {
        {"another stability", ParcelBytes().i32(::ndk::STABILITY_VINTF).i32(0), STATUS_BAD_VALUE},
        {"a negative size", ParcelBytes().i32(::ndk::STABILITY_LOCAL).i32(-4), STATUS_BAD_VALUE},
        {"a size beyond the data", ParcelBytes().i32(::ndk::STABILITY_LOCAL).i32(0x7ffffff0).i32(1),
         STATUS_BAD_VALUE},
        {"no size", ParcelBytes().i32(::ndk::STABILITY_LOCAL), STATUS_NOT_ENOUGH_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AParcelableHolder holder = genuine;
        ScopedAParcel parcel = c.wire.toParcel();
        EXPECT_EQ(holder.readFromParcel(parcel.get()), c.expected);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
        std::optional<Label> label;
        ASSERT_EQ(holder.getParcelable(&label), STATUS_OK);
        ASSERT_TRUE(label.has_value());
        EXPECT_EQ(label->text, "kept");
    }
}

TEST(ParcelableHolder, AnEmptyHolderTravelsAsItsStabilityAndNoBytes) {
    AParcelableHolder holder(::ndk::STABILITY_VINTF);
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(holder.writeToParcel(parcel.get()), STATUS_OK);
    EXPECT_EQ(bytesOf(parcel.get()), ParcelBytes().i32(::ndk::STABILITY_VINTF).i32(0).data());
    EXPECT_EQ(holder.toString(), "ParcelableHolder{stability: vintf, bytes: 0}");
}

// Each nullable kind writes its own null and its own value, and reads both back.
TEST(NullableData, EachKindTravelsAsNullOrAsItsValue) {
    auto roundTrip = [](const auto& value, const ParcelBytes& wire) {
        ScopedAParcel parcel(AParcel_create());
        EXPECT_EQ(::ndk::AParcel_writeNullableData(parcel.get(), value), STATUS_OK);
        EXPECT_EQ(hexOf(bytesOf(parcel.get())), hexOf(wire.data()));
        AParcel_setDataPosition(parcel.get(), 0);
        std::decay_t<decltype(value)> read;
        EXPECT_EQ(::ndk::AParcel_readNullableData(parcel.get(), &read), STATUS_OK);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), static_cast<int32_t>(wire.size()));
        return read;
    };
    {
        SCOPED_TRACE("string");
        EXPECT_EQ(roundTrip(std::optional<std::string>(), ParcelBytes().nullStr()), std::nullopt);
        EXPECT_EQ(roundTrip(std::optional<std::string>("ab"), ParcelBytes().str("ab")), "ab");
    }
    {
        SCOPED_TRACE("vector");
        using Ints = std::optional<std::vector<int32_t>>;
        EXPECT_EQ(roundTrip(Ints(), ParcelBytes().i32(-1)), std::nullopt);
        EXPECT_EQ(roundTrip(Ints({{7, 8}}), ParcelBytes().i32(2).i32(7).i32(8)), Ints({{7, 8}}));
    }
    {
        SCOPED_TRACE("parcelable");
        EXPECT_FALSE(roundTrip(std::optional<Label>(), ParcelBytes().i32(0)).has_value());
        EXPECT_EQ(roundTrip(std::optional<Label>(Label{"x"}), ParcelBytes().i32(1).str("x"))->text,
                  "x");
        EXPECT_EQ(roundTrip(std::unique_ptr<Label>(), ParcelBytes().i32(0)), nullptr);
        EXPECT_EQ(
            roundTrip(std::make_unique<Label>(Label{"y"}), ParcelBytes().i32(1).str("y"))->text,
            "y");
    }
    {
        SCOPED_TRACE("binder and descriptor");
        EXPECT_EQ(roundTrip(::ndk::SpAIBinder(), ParcelBytes().i32(0).i32(0)).get(), nullptr);
        EXPECT_EQ(roundTrip(::ndk::ScopedFileDescriptor(), ParcelBytes().i32(0).i32(0)).get(), -1);
    }
}

}  // namespace
}  // namespace zq_test
