// Statuses: what each constructor makes, how it reads back, and how it crosses a reply as the
// status header.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/test_support.h>

#include "support/ParcelBytes.h"

namespace zq_test {
namespace {

using ::ndk::ScopedAParcel;
using ::ndk::ScopedAStatus;
using ::testing::HasSubstr;

// One constructor call with everything a reader of the status should see, and the header bytes
// it travels as (written by hand from the layout).
struct Kind {
    const char* name;
    AStatus* (*make)();
    bool ok;
    binder_exception_t exception;
    int32_t serviceSpecific;
    binder_status_t status;
    const char* message;
    ParcelBytes header;
};

std::vector<Kind> kinds() {
    return {
        {"newOk", [] { return AStatus_newOk(); }, true, EX_NONE, 0, STATUS_OK, "",
         ParcelBytes().i32(0)},
        {"fromStatus OK", [] { return AStatus_fromStatus(STATUS_OK); }, true, EX_NONE, 0, STATUS_OK,
         "", ParcelBytes().i32(0)},
        {"fromStatus unknown transaction",
         [] { return AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION); }, false,
         EX_TRANSACTION_FAILED, 0, STATUS_UNKNOWN_TRANSACTION, "",
         ParcelBytes().i32(-129).str("").i32(-74)},
        {"fromStatus unexpected null", [] { return AStatus_fromStatus(STATUS_UNEXPECTED_NULL); },
         false, EX_TRANSACTION_FAILED, 0, STATUS_UNEXPECTED_NULL, "",
         ParcelBytes().i32(-129).str("").i32(STATUS_UNEXPECTED_NULL)},
        {"exception code", [] { return AStatus_fromExceptionCode(EX_SECURITY); }, false,
         EX_SECURITY, 0, STATUS_OK, "", ParcelBytes().i32(-1).str("").i32(0)},
        {"exception code EX_NONE", [] { return AStatus_fromExceptionCode(EX_NONE); }, true, EX_NONE,
         0, STATUS_OK, "", ParcelBytes().i32(0)},
        {"exception with message",
         [] { return AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "bad slot"); },
         false, EX_ILLEGAL_ARGUMENT, 0, STATUS_OK, "bad slot",
         ParcelBytes().i32(-3).str("bad slot").i32(0)},
        {"exception with null message",
         [] { return AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, nullptr); }, false,
         EX_ILLEGAL_STATE, 0, STATUS_OK, "", ParcelBytes().i32(-5).str("").i32(0)},
        // A failed transaction always carries a code, or it would read back as success.
        {"transaction failure as exception",
         [] { return AStatus_fromExceptionCode(EX_TRANSACTION_FAILED); }, false,
         EX_TRANSACTION_FAILED, 0, STATUS_FAILED_TRANSACTION, "",
         ParcelBytes().i32(-129).str("").i32(STATUS_FAILED_TRANSACTION)},
        {"service-specific", [] { return AStatus_fromServiceSpecificError(42); }, false,
         EX_SERVICE_SPECIFIC, 42, STATUS_OK, "", ParcelBytes().i32(-8).str("").i32(42)},
        {"service-specific 0 is still an error", [] { return AStatus_fromServiceSpecificError(0); },
         false, EX_SERVICE_SPECIFIC, 0, STATUS_OK, "", ParcelBytes().i32(-8).str("").i32(0)},
        {"service-specific with message",
         [] {
             return AStatus_fromServiceSpecificErrorWithMessage(INT32_MIN, "no fuse \xe2\x9c\x93");
         },
         false, EX_SERVICE_SPECIFIC, INT32_MIN, STATUS_OK, "no fuse \xe2\x9c\x93",
         ParcelBytes().i32(-8).str16(u"no fuse \u2713").i32(INT32_MIN)},
    };
}

// Checks one status against its row through the public getters. The ASSERT leaves only this helper
// when the pointer is null; the calling test carries on with its next statement.
void expectKind(const AStatus* status, const Kind& kind) {
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(AStatus_isOk(status), kind.ok);
    EXPECT_EQ(AStatus_getExceptionCode(status), kind.exception);
    EXPECT_EQ(AStatus_getServiceSpecificError(status), kind.serviceSpecific);
    EXPECT_EQ(AStatus_getStatus(status), kind.status);
    // Compares text, not pointers. A row made with a null message expects "", so callers can use
    // the result as a C string without a null check.
    EXPECT_STREQ(AStatus_getMessage(status), kind.message);
}

TEST(Status, ConstructorsMakeWhatTheGettersReport) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        ScopedAStatus status(kind.make());
        expectKind(status.get(), kind);
    }
}

// The getters answer EX_NONE and STATUS_OK for null, just as they do for success, so AStatus_isOk
// is the one call here that tells a missing status from a good one.
TEST(Status, NullStatusIsHandled) {
    EXPECT_FALSE(AStatus_isOk(nullptr));
    EXPECT_EQ(AStatus_getExceptionCode(nullptr), EX_NONE);
    EXPECT_EQ(AStatus_getStatus(nullptr), STATUS_OK);
    EXPECT_STREQ(AStatus_getMessage(nullptr), "");
    AStatus_delete(nullptr);
    // An empty handle is never mistaken for success.
    EXPECT_FALSE(ScopedAStatus().isOk());
}

TEST(Status, DescriptionNamesTheKindAndItsCodes) {
    // A plain array, because ScopedAStatus can be moved but not copied, and a vector's initializer
    // list would have to copy its elements.
    const struct {
        const char* name;
        ScopedAStatus status;
        // Every part must occur somewhere in the description, in any order, which leaves the exact
        // wording free to change.
        std::vector<std::string> parts;
    } cases[] = {
        {"ok", ScopedAStatus::ok(), {"OK"}},
        {"binder status",
         ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT),
         {"EX_TRANSACTION_FAILED", "-32"}},
        {"exception with message",
         ScopedAStatus::fromExceptionCodeWithMessage(EX_UNSUPPORTED_OPERATION, "not here"),
         {"EX_UNSUPPORTED_OPERATION", "not here"}},
        {"service-specific",
         ScopedAStatus::fromServiceSpecificErrorWithMessage(-77, "worn out"),
         {"EX_SERVICE_SPECIFIC", "-77", "worn out"}},
        {"unknown exception", ScopedAStatus::fromExceptionCode(-1000), {"-1000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string description = c.status.getDescription();
        for (const std::string& part : c.parts) EXPECT_THAT(description, HasSubstr(part));
    }
}

// Takes each kind through a parcel and back. The bytes are compared as well as the result, since a
// writer and a reader that share the same mistake would still agree with each other.
TEST(StatusHeader, EachKindWritesItsBytesAndReadsBackTheSame) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        ScopedAStatus written(kind.make());
        ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(AParcel_writeStatusHeader(parcel.get(), written.get()), STATUS_OK);
        // Has to come before the extra int is appended, as it compares the whole content of the
        // parcel with the header.
        EXPECT_EQ(bytesOf(parcel.get()), kind.header.data()) << hexOf(bytesOf(parcel.get()));

        // Something after the header, as a reply's result would be.
        ASSERT_EQ(AParcel_writeInt32(parcel.get(), 0x600d), STATUS_OK);
        // Writing left the position at the end; without the rewind the read would start after the
        // header and find no data.
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        ScopedAStatus read;
        ASSERT_EQ(AParcel_readStatusHeader(parcel.get(), read.getR()), STATUS_OK);
        expectKind(read.get(), kind);
        // The reader must stop right after the header, with the int behind it unread. For newOk
        // that is position 4, since success carries neither a message nor a code.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), static_cast<int32_t>(kind.header.size()));
    }
}

// The status is what matters: a message that UTF-16 cannot carry is left out, as a device's
// conversion leaves nothing of it.
TEST(StatusHeader, AMessageThatIsNotUtf8TravelsAsAnEmptyOne) {
    ScopedAStatus written(AStatus_fromServiceSpecificErrorWithMessage(3, "bad \xff byte"));
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStatusHeader(parcel.get(), written.get()), STATUS_OK);
    EXPECT_EQ(hexOf(bytesOf(parcel.get())),
              hexOf(ParcelBytes().i32(EX_SERVICE_SPECIFIC).str("").i32(3).data()));
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    ScopedAStatus read;
    ASSERT_EQ(AParcel_readStatusHeader(parcel.get(), read.getR()), STATUS_OK);
    EXPECT_EQ(read.getServiceSpecificError(), 3);
    EXPECT_STREQ(read.getMessage(), "");
}

TEST(StatusHeader, NullMessageOnTheWireReadsAsEmpty) {
    ScopedAParcel parcel = ParcelBytes().i32(EX_SERVICE_SPECIFIC).nullStr().i32(9).toParcel();
    ScopedAStatus read;
    ASSERT_EQ(AParcel_readStatusHeader(parcel.get(), read.getR()), STATUS_OK);
    EXPECT_EQ(read.getServiceSpecificError(), 9);
    EXPECT_STREQ(read.getMessage(), "");
}

TEST(StatusHeader, TruncatedOrContradictoryHeadersFailToRead) {
    const struct {
        const char* name;
        ParcelBytes wire;
        binder_status_t expected;
    } cases[] = {
        {"nothing", ParcelBytes(), STATUS_NOT_ENOUGH_DATA},
        {"exception cut short", ParcelBytes().raw({0xf8, 0xff}), STATUS_NOT_ENOUGH_DATA},
        {"exception without message", ParcelBytes().i32(EX_SECURITY), STATUS_NOT_ENOUGH_DATA},
        {"message cut short", ParcelBytes().i32(EX_SECURITY).i32(8).raw({'a', 'b', 'c', 'd'}),
         STATUS_NOT_ENOUGH_DATA},
        {"exception without code", ParcelBytes().i32(EX_SERVICE_SPECIFIC).str("m"),
         STATUS_NOT_ENOUGH_DATA},
        {"message length below -1", ParcelBytes().i32(EX_SECURITY).i32(-2).i32(0),
         STATUS_BAD_VALUE},
        {"failed transaction with code 0", ParcelBytes().i32(EX_TRANSACTION_FAILED).str("").i32(0),
         STATUS_BAD_VALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel = c.wire.toParcel();
        const int64_t statusesBefore = AHost_getLiveCounts().statuses;
        AStatus* read = nullptr;

        EXPECT_EQ(AParcel_readStatusHeader(parcel.get(), &read), c.expected);

        EXPECT_EQ(read, nullptr);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
        EXPECT_EQ(AHost_getLiveCounts().statuses, statusesBefore);
    }
}

TEST(StatusHeader, NullArgumentsAreRefused) {
    ScopedAParcel parcel(AParcel_create());
    ScopedAStatus ok = ScopedAStatus::ok();
    AStatus* read = nullptr;
    EXPECT_EQ(AParcel_writeStatusHeader(parcel.get(), nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_writeStatusHeader(nullptr, ok.get()), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_readStatusHeader(nullptr, &read), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_readStatusHeader(parcel.get(), nullptr), STATUS_UNEXPECTED_NULL);
    // Neither refused write that could reach this parcel left bytes behind, so the null check
    // comes before any output.
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
}

}  // namespace
}  // namespace zq_test
