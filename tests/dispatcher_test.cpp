// The service side of every transaction, fed raw request bytes on the service's own binder: what
// the implementation receives, what the reply holds, and which requests never reach it.
#include <gtest/gtest.h>

#include <any>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "support/ParcelBytes.h"
#include "support/RecordingService.h"
#include "support/Samples.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// Each test encodes a request by hand with the put overloads, sends it behind an interface token
// through send, and compares the status and the reply bytes with a second hand encoding of the
// expected answer. forEachMethod runs one generic check over the method table, and MethodTag gives
// that check the transaction code, the input tuple and the result type. The RecordingService in
// the fixture is the shared state: an answer has to be set before the send, and recorded calls
// pile up until clearCalls. The refusal tests rely on this and check once, at the end, that no
// call was recorded.
constexpr char kHash[] = "3e7a09c4d1b58f26a0e4c97d13b6f8205a9c4e71";

// Hand encoders, written from the wire layout alone so that they can disagree with the
// library's codecs. Declared up front because the record encoders call each other.
void put(ParcelBytes& wire, int32_t value);
void put(ParcelBytes& wire, int64_t value);
void put(ParcelBytes& wire, bool value);
void put(ParcelBytes& wire, const std::string& value);
void put(ParcelBytes& wire, const std::vector<uint8_t>& value);
void put(ParcelBytes& wire, const std::vector<int8_t>& value);
void put(ParcelBytes& wire, const std::vector<FmdEvent>& value);
void put(ParcelBytes& wire, const IFacIntStr& value);
void put(ParcelBytes& wire, const IFacIntStrStr& value);
void put(ParcelBytes& wire, const IFacBoolStr& value);
void put(ParcelBytes& wire, const IFacIntByte& value);
void put(ParcelBytes& wire, const IOemIntIntInt& value);
void put(ParcelBytes& wire, const FmdCmdData& value);
void put(ParcelBytes& wire, const FmdEvent& value);
void put(ParcelBytes& wire, const FmdMsg& value);

void put(ParcelBytes& wire, int32_t value) { wire.i32(value); }
void put(ParcelBytes& wire, int64_t value) { wire.i64(value); }
void put(ParcelBytes& wire, bool value) { wire.boolean(value); }
void put(ParcelBytes& wire, const std::string& value) { wire.str(value); }
void put(ParcelBytes& wire, const std::vector<uint8_t>& value) { wire.bytes(value); }
void put(ParcelBytes& wire, const std::vector<int8_t>& value) {
    wire.bytes(std::vector<uint8_t>(value.begin(), value.end()));
}

template <typename... Fields>
ParcelBytes fieldsFrom(const Fields&... fields) {
    ParcelBytes wire;
    (put(wire, fields), ...);
    return wire;
}

ParcelBytes fieldsOf(const IFacIntStr& r) { return fieldsFrom(r.intValue, r.strValue); }
ParcelBytes fieldsOf(const IFacIntStrStr& r) {
    return fieldsFrom(r.intValue, r.strValue1, r.strValue2);
}
ParcelBytes fieldsOf(const IFacBoolStr& r) { return fieldsFrom(r.boolValue, r.strValue); }
ParcelBytes fieldsOf(const IFacIntByte& r) { return fieldsFrom(r.intValue, r.byteValues); }
ParcelBytes fieldsOf(const IOemIntIntInt& r) {
    return fieldsFrom(r.intValue1, r.intValue2, r.intValue3);
}
ParcelBytes fieldsOf(const FmdCmdData& r) {
    return fieldsFrom(r.intValue1, r.intValue2, r.intValue3, r.intValue4, r.strValue1, r.strValue2,
                      r.strValue3, r.strValue4, r.strValue5, r.strValue6, r.strValue7);
}
ParcelBytes fieldsOf(const FmdEvent& r) {
    return fieldsFrom(r.intValue1, r.intValue2, r.intValue3, r.strValue1, r.strValue2, r.strValue3,
                      r.strValue4, r.strValue5, r.strValue6, r.strValue7, r.strValue8, r.strValue9,
                      r.strValue10, r.strValue11, r.strValue12, r.strValue13, r.strValue14,
                      r.strValue15, r.strValue16, r.strValue17);
}
ParcelBytes fieldsOf(const FmdMsg& r) {
    return fieldsFrom(r.intValue1, r.intValue2, r.intValue3, r.events);
}

// Presence marker, then the size field, which counts its own four bytes.
ParcelBytes framed(const ParcelBytes& fields, int32_t marker = 1) {
    return ParcelBytes().i32(marker).i32(static_cast<int32_t>(4 + fields.size())).append(fields);
}

void put(ParcelBytes& wire, const std::vector<FmdEvent>& value) {
    wire.i32(static_cast<int32_t>(value.size()));
    for (const FmdEvent& event : value) put(wire, event);
}
void put(ParcelBytes& wire, const IFacIntStr& value) { wire.append(framed(fieldsOf(value))); }
void put(ParcelBytes& wire, const IFacIntStrStr& value) { wire.append(framed(fieldsOf(value))); }
void put(ParcelBytes& wire, const IFacBoolStr& value) { wire.append(framed(fieldsOf(value))); }
void put(ParcelBytes& wire, const IFacIntByte& value) { wire.append(framed(fieldsOf(value))); }
void put(ParcelBytes& wire, const IOemIntIntInt& value) { wire.append(framed(fieldsOf(value))); }
void put(ParcelBytes& wire, const FmdCmdData& value) { wire.append(framed(fieldsOf(value))); }
void put(ParcelBytes& wire, const FmdEvent& value) { wire.append(framed(fieldsOf(value))); }
void put(ParcelBytes& wire, const FmdMsg& value) { wire.append(framed(fieldsOf(value))); }

// Picks the argument types that encodeInputs can replace by a null. Records are left out because
// their null is a zero marker, which has its own test.
template <typename T>
constexpr bool kHasNullEncoding =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<uint8_t>>;

// No tuple index can equal this value, so passing it leaves every input in place.
constexpr size_t kNoPosition = SIZE_MAX;

// The inputs in order, with the one at `nullAt` (if any) sent as null instead.
template <typename Tuple, size_t... I>
ParcelBytes encodeInputs(const Tuple& inputs, size_t nullAt, std::index_sequence<I...>) {
    ParcelBytes wire;
    ((I == nullAt ? (void)wire.i32(-1) : put(wire, std::get<I>(inputs))), ...);
    return wire;
}

template <typename Tuple>
ParcelBytes encodeInputs(const Tuple& inputs, size_t nullAt = kNoPosition) {
    return encodeInputs(inputs, nullAt, std::make_index_sequence<std::tuple_size_v<Tuple>>());
}

template <typename Tuple, size_t... I>
std::vector<size_t> nullablePositions(std::index_sequence<I...>) {
    // For inputs of int32_t and std::string the result is {1}. A method without strings or byte
    // vectors gives an empty list, and the caller's loop then does nothing.
    std::vector<size_t> positions;
    ((kHasNullEncoding<std::tuple_element_t<I, Tuple>> ? positions.push_back(I) : void()), ...);
    return positions;
}

template <typename Tuple, size_t... I>
Tuple samplesFor(int seed, std::index_sequence<I...>) {
    return Tuple{sample<std::tuple_element_t<I, Tuple>>(seed + static_cast<int>(I))...};
}

// An empty type that carries a method pointer as a constant. A function parameter is not a
// constant expression, so visitors take a tag by value and get the method, its code and its types
// back through decltype.
template <auto Method>
struct MethodTag {
    static constexpr auto kMethod = Method;
    static constexpr transaction_code_t kCode = MethodCode<Method>::value;
    using Shape = MethodShape<decltype(Method)>;
    using Inputs = typename Shape::Inputs;
    using Result = typename Shape::Result;

    static Inputs samples(int seed) {
        return samplesFor<Inputs>(seed, std::make_index_sequence<Shape::kInputCount>());
    }
};

// Calls visit(MethodTag<...>{}, "name") for each of the 53 methods.
template <typename Visit>
void forEachMethod(Visit&& visit) {
#define ZQ_VISIT_METHOD(name, ...) visit(MethodTag<&IZqFactoryInterface::name>{}, #name);
    ZQFACTORY_METHODS(ZQ_VISIT_METHOD)
#undef ZQ_VISIT_METHOD
}

// The parcel is owned and cannot be copied, so a Reply can only be moved, and the reply data is
// freed together with it.
struct Reply {
    binder_status_t status = STATUS_OK;
    // Stays empty when the transaction failed: a failed call delivers no reply.
    ::ndk::ScopedAParcel parcel;
};

// Every item of the host layout is 4-byte aligned, so a body goes in as a run of int32 words.
void appendWords(AParcel* parcel, const ParcelBytes& body) {
    const std::vector<uint8_t>& bytes = body.data();
    ASSERT_EQ(bytes.size() % 4, 0u);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                              (static_cast<uint32_t>(bytes[i + 3]) << 24);
        ASSERT_EQ(AParcel_writeInt32(parcel, static_cast<int32_t>(word)), STATUS_OK);
    }
}

// One int32 to write over the token, at a byte offset from the start of the request.
struct TokenPatch {
    int32_t position;
    int32_t word;
};

Reply send(AIBinder* binder, transaction_code_t code, const ParcelBytes& body,
           const TokenPatch* tokenPatch = nullptr) {
    Reply reply;
    ::ndk::ScopedAParcel request;
    EXPECT_EQ(AIBinder_prepareTransaction(binder, request.getR()), STATUS_OK);
    if (tokenPatch != nullptr) {
        // Moving back and writing overwrites the token in place; the body then follows it.
        AParcel_setDataPosition(request.get(), tokenPatch->position);
        AParcel_writeInt32(request.get(), tokenPatch->word);
        AParcel_setDataPosition(request.get(), AParcel_getDataSize(request.get()));
    }
    appendWords(request.get(), body);
    reply.status =
        AIBinder_transact(binder, code, request.getR(), reply.parcel.getR(), FLAG_PRIVATE_VENDOR);
    return reply;
}

void expectReply(const Reply& reply, const ParcelBytes& expected) {
    ASSERT_EQ(reply.status, STATUS_OK);
    ASSERT_NE(reply.parcel.get(), nullptr);
    EXPECT_EQ(hexOf(bytesOf(reply.parcel.get())), hexOf(expected.data()));
}

void expectRefused(const Reply& reply, binder_status_t expected) {
    EXPECT_EQ(reply.status, expected);
    EXPECT_EQ(reply.parcel.get(), nullptr);
}

// The answer a method gives: its out value, and the status it returns (OK when empty).
RecordingService::Answer answerWith(std::any result,
                                    std::function<::ndk::ScopedAStatus()> status = nullptr) {
    RecordingService::Answer answer;
    answer.result = std::move(result);
    answer.status = std::move(status);
    return answer;
}

template <typename Result>
ParcelBytes okReply(const Result& result) {
    ParcelBytes wire;
    wire.i32(EX_NONE);
    put(wire, result);
    return wire;
}

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        service = ::ndk::SharedRefBase::make<RecordingService>();
        binder = service->asBinder();
    }

    // Sends the inputs (plus `trailing`) and expects the implementation to see exactly them
    // and the reply to carry `result` in the wire encoding.
    template <typename Tag>
    void expectCallAndReply(const typename Tag::Inputs& inputs, const typename Tag::Result& result,
                            const ParcelBytes& trailing = {}) {
        service->clearCalls();
        service->setAnswer(Tag::kCode, answerWith(result));
        const Reply reply =
            send(binder.get(), Tag::kCode, ParcelBytes(encodeInputs(inputs)).append(trailing));
        expectReply(reply, okReply(result));
        ASSERT_EQ(service->callCount(), 1u);
        EXPECT_EQ(service->calls()[0].code, Tag::kCode);
        EXPECT_TRUE(service->lastInputs<typename Tag::Inputs>() == inputs);
    }

    std::shared_ptr<RecordingService> service;
    ::ndk::SpAIBinder binder;
};

TEST_F(Dispatcher, EveryMethodReceivesItsArgumentsAndRepliesWithItsResult) {
    // Successive variants move every argument through different values: negative and extreme
    // int32, an empty string at each string position, all 256 byte values, filled records.
    for (int variant = 0; variant < 5; ++variant) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        forEachMethod([&](auto tag, const char* name) {
            using Tag = decltype(tag);
            SCOPED_TRACE(name);
            // The seed grows by one per variant, so the method with code 10 runs with seeds 10 to
            // 14 and its second argument with 11 to 15.
            const int seed = static_cast<int>(Tag::kCode) + variant;
            expectCallAndReply<Tag>(Tag::samples(seed), sample<typename Tag::Result>(seed));
        });
    }
}

// Value-initialised inputs give zero integers and false. The result stays a sample, so an argument
// mistaken for a result would show in the reply.
TEST_F(Dispatcher, ZeroAndEmptyArgumentsArePassedAsSuch) {
    // Empty strings, the empty byte vector of the oeminfo writes, default records.
    forEachMethod([&](auto tag, const char* name) {
        using Tag = decltype(tag);
        SCOPED_TRACE(name);
        expectCallAndReply<Tag>(typename Tag::Inputs{},
                                sample<typename Tag::Result>(static_cast<int>(Tag::kCode)));
    });
}

TEST_F(Dispatcher, Int64ArgumentKeepsAllBits) {
    using Tag = MethodTag<&IZqFactoryInterface::getBoundPlmnInfo>;
    // INT64_MIN and 1 << 32 have a low word of zero, so a read cut to 32 bits would turn them into
    // 0. The mixed pattern has two different halves and would reveal swapped words.
    const int64_t cases[] = {INT64_MIN, -1, int64_t{1} << 32, int64_t{0x7edcba9876543210},
                             INT64_MAX};
    for (const int64_t plmn : cases) {
        SCOPED_TRACE(plmn);
        // The int64 follows a 4-byte argument directly, so this also fixes that no padding is
        // placed between them.
        expectCallAndReply<Tag>({-5, plmn}, sample<IFacIntStr>(1));
    }
}

TEST_F(Dispatcher, TrailingDataIsIgnored) {
    const ParcelBytes junk = ParcelBytes().i32(-1).str("junk").i32(INT32_MAX);
    forEachMethod([&](auto tag, const char* name) {
        using Tag = decltype(tag);
        SCOPED_TRACE(name);
        const int seed = static_cast<int>(Tag::kCode);
        expectCallAndReply<Tag>(Tag::samples(seed), sample<typename Tag::Result>(seed), junk);
    });
}

TEST_F(Dispatcher, UntouchedResultGoesOutAsDefault) {
    // No answer configured: the implementation returns OK and leaves its out value alone.
    forEachMethod([&](auto tag, const char* name) {
        using Tag = decltype(tag);
        SCOPED_TRACE(name);
        const Reply reply = send(binder.get(), Tag::kCode,
                                 encodeInputs(Tag::samples(static_cast<int>(Tag::kCode))));
        expectReply(reply, okReply(typename Tag::Result{}));
    });
    // Nothing clears the calls in this test, so the total is one for each method.
    EXPECT_EQ(service->callCount(), 53u);
}

TEST_F(Dispatcher, ErrorStatusRepliesWithTheHeaderAloneAndReachesTheClientIntact) {
    const struct {
        const char* name;
        ::ndk::ScopedAStatus (*make)();
        binder_exception_t exception;
        int32_t code;
        const char* message;
    } cases[] = {
        {"service-specific with message",
         [] {
             return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                 -7, "nv busy \xe2\x9c\x93");
         },
         EX_SERVICE_SPECIFIC, -7, "nv busy \xe2\x9c\x93"},
        {"exception code", [] { return ::ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE); },
         EX_ILLEGAL_STATE, 0, ""},
        {"exception with message",
         [] { return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_SECURITY, "denied"); },
         EX_SECURITY, 0, "denied"},
        {"binder status", [] { return ::ndk::ScopedAStatus::fromStatus(STATUS_NO_MEMORY); },
         EX_TRANSACTION_FAILED, STATUS_NO_MEMORY, ""},
    };
    ::ndk::SpAIBinder remote(AIBinder_Host_newRemote(binder.get()));
    const std::shared_ptr<IZqFactoryInterface> client = IZqFactoryInterface::fromBinder(remote);
    ASSERT_NE(client, nullptr);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParcelBytes header = ParcelBytes().i32(c.exception).str(c.message).i32(c.code);
        forEachMethod([&](auto tag, const char* name) {
            using Tag = decltype(tag);
            using Result = typename Tag::Result;
            SCOPED_TRACE(name);
            const int seed = static_cast<int>(Tag::kCode);
            const typename Tag::Inputs inputs = Tag::samples(seed);
            // The out value is filled before the failure, and still must not travel.
            service->setAnswer(Tag::kCode, answerWith(sample<Result>(seed), c.make));

            const Reply reply = send(binder.get(), Tag::kCode, encodeInputs(inputs));
            expectReply(reply, header);
            if (reply.parcel.get() != nullptr) {
                ::ndk::ScopedAStatus read;
                ASSERT_EQ(AParcel_readStatusHeader(reply.parcel.get(), read.getR()), STATUS_OK);
                EXPECT_EQ(read.getExceptionCode(), c.exception);
                EXPECT_STREQ(read.getMessage(), c.message);
            }

            const Result before = sample<Result>(seed + 1);
            Result received = before;
            const ::ndk::ScopedAStatus status = std::apply(
                [&](const auto&... in) { return ((*client).*Tag::kMethod)(in..., &received); },
                inputs);
            EXPECT_EQ(status.getExceptionCode(), c.exception);
            EXPECT_STREQ(status.getMessage(), c.message);
            if (c.exception == EX_SERVICE_SPECIFIC) {
                EXPECT_EQ(status.getServiceSpecificError(), c.code);
            }
            if (c.exception == EX_TRANSACTION_FAILED) {
                EXPECT_EQ(status.getStatus(), c.code);
            }
            EXPECT_TRUE(received == before);
        });
    }
}

TEST_F(Dispatcher, CutRequestFailsBeforeTheCall) {
    // Every 4-byte cut of a valid request: at each argument boundary and inside strings,
    // byte arrays, the int64 and the records. The host parcel reports a read past the end
    // of the data as STATUS_NOT_ENOUGH_DATA, and that read's code must come back unchanged.
    forEachMethod([&](auto tag, const char* name) {
        using Tag = decltype(tag);
        SCOPED_TRACE(name);
        const ParcelBytes full = encodeInputs(Tag::samples(static_cast<int>(Tag::kCode)));
        for (size_t cut = 0; cut < full.size(); cut += 4) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut));
            expectRefused(send(binder.get(), Tag::kCode, full.prefix(cut)), STATUS_NOT_ENOUGH_DATA);
        }
    });
    EXPECT_EQ(service->callCount(), 0u);
}

TEST_F(Dispatcher, NullStringOrByteArrayIsRefusedInEveryPosition) {
    forEachMethod([&](auto tag, const char* name) {
        using Tag = decltype(tag);
        SCOPED_TRACE(name);
        const typename Tag::Inputs inputs = Tag::samples(static_cast<int>(Tag::kCode));
        // One argument is null at a time while the others stay valid, so the status can be traced
        // to that position alone.
        for (size_t position : nullablePositions<typename Tag::Inputs>(
                 std::make_index_sequence<Tag::Shape::kInputCount>())) {
            SCOPED_TRACE("null argument " + std::to_string(position));
            expectRefused(send(binder.get(), Tag::kCode, encodeInputs(inputs, position)),
                          STATUS_UNEXPECTED_NULL);
        }
    });
    EXPECT_EQ(service->callCount(), 0u);
}

template <typename Tag>
void checkRecordArgumentFraming(RecordingService& service, AIBinder* binder, const char* name) {
    SCOPED_TRACE(name);
    using Record = std::tuple_element_t<0, typename Tag::Inputs>;
    const Record value = sample<Record>(5);
    const ParcelBytes fields = fieldsOf(value);
    const int32_t natural = static_cast<int32_t>(4 + fields.size());
    const struct {
        const char* name;
        int32_t marker;
        int32_t size;
        binder_status_t expected;
    } cases[] = {
        {"marker 1", 1, natural, STATUS_OK},
        {"marker 2 means present", 2, natural, STATUS_OK},
        {"marker -1 means present", -1, natural, STATUS_OK},
        {"marker 0 is null", 0, natural, STATUS_UNEXPECTED_NULL},
        {"size field 3", 1, 3, STATUS_BAD_VALUE},
        {"size field 0", 1, 0, STATUS_BAD_VALUE},
        {"negative size field", 1, -1, STATUS_BAD_VALUE},
        {"most negative size field", 1, INT32_MIN, STATUS_BAD_VALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearCalls();
        const ParcelBytes body = ParcelBytes().i32(c.marker).i32(c.size).append(fields);
        const Reply reply = send(binder, Tag::kCode, body);
        if (c.expected != STATUS_OK) {
            expectRefused(reply, c.expected);
            EXPECT_EQ(service.callCount(), 0u);
            continue;
        }
        expectReply(reply, okReply(int32_t{0}));
        ASSERT_EQ(service.callCount(), 1u);
        EXPECT_TRUE(std::get<0>(service.lastInputs<typename Tag::Inputs>()) == value);
    }
}

TEST_F(Dispatcher, RecordArgumentMarkerAndSizeField) {
    checkRecordArgumentFraming<MethodTag<&IZqFactoryInterface::sendFmdData>>(*service, binder.get(),
                                                                             "sendFmdData");
    checkRecordArgumentFraming<MethodTag<&IZqFactoryInterface::sendFmdOperation>>(
        *service, binder.get(), "sendFmdOperation");
}

TEST_F(Dispatcher, UnknownCodesAreRefusedWithoutTheImplementation) {
    const transaction_code_t cases[] = {0, 54, 16777213, 16777216, 0xFFFFFFFF};
    for (const transaction_code_t code : cases) {
        SCOPED_TRACE(code);
        expectRefused(send(binder.get(), code, ParcelBytes().i32(8)), STATUS_UNKNOWN_TRANSACTION);
    }
    EXPECT_EQ(service->callCount(), 0u);
}

TEST_F(Dispatcher, VersionQueriesAreAnsweredWithoutTheImplementation) {
    bool reached = false;
    service->setOnCall([&](transaction_code_t) { reached = true; });
    const struct {
        const char* name;
        transaction_code_t code;
        ParcelBytes expected;
    } cases[] = {
        {"getInterfaceVersion", 16777215, ParcelBytes().i32(EX_NONE).i32(1)},
        {"getInterfaceHash", 16777214, ParcelBytes().i32(EX_NONE).str(kHash)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectReply(send(binder.get(), c.code, ParcelBytes()), c.expected);
    }
    EXPECT_FALSE(reached);
    EXPECT_EQ(service->callCount(), 0u);
}

TEST_F(Dispatcher, WrongInterfaceTokenIsRefused) {
    // The token is the descriptor as a string: int32 length at 0, the characters from 4.
    const struct {
        const char* name;
        TokenPatch patch;
    } cases[] = {
        {"changed characters", {4, 0x21212121}},
        {"shorter length", {0, 20}},
        {"longer length", {0, 64}},
        {"null token", {0, -1}},
    };
    using Tag = MethodTag<&IZqFactoryInterface::getDeviceInfo>;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(send(binder.get(), Tag::kCode, ParcelBytes().i32(8), &c.patch),
                      STATUS_BAD_TYPE);
    }
    EXPECT_EQ(service->callCount(), 0u);
}

TEST_F(Dispatcher, NoPlatformObjectOutlivesABatchOfRequests) {
    const AHost_LiveCounts before = AHost_getLiveCounts();
    const TokenPatch badToken{4, 0x21212121};
    forEachMethod([&](auto tag, const char*) {
        using Tag = decltype(tag);
        const int seed = static_cast<int>(Tag::kCode);
        const ParcelBytes body = encodeInputs(Tag::samples(seed));
        service->setAnswer(Tag::kCode, answerWith(sample<typename Tag::Result>(seed)));
        send(binder.get(), Tag::kCode, body);
        send(binder.get(), Tag::kCode, body.prefix(body.size() / 8 * 4));
        send(binder.get(), Tag::kCode, body, &badToken);
        service->setAnswer(Tag::kCode, answerWith(sample<typename Tag::Result>(seed), [] {
                               return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                                   3, "no");
                           }));
        send(binder.get(), Tag::kCode, body);
    });
    send(binder.get(), 16777214, ParcelBytes());
    send(binder.get(), 54, ParcelBytes());
    send(binder.get(), IZqFactoryInterface::TRANSACTION_sendFmdOperation,
         framed(fieldsOf(FmdCmdData{}), 0));
    send(binder.get(), IZqFactoryInterface::TRANSACTION_rtSocTest,
         ParcelBytes().str("x").nullStr());
    service->clearCalls();

    const AHost_LiveCounts after = AHost_getLiveCounts();
    EXPECT_EQ(after.parcels, before.parcels);
    EXPECT_EQ(after.binders, before.binders);
    EXPECT_EQ(after.weakBinders, before.weakBinders);
    EXPECT_EQ(after.statuses, before.statuses);
}

}  // namespace
}  // namespace zq_test
