// The service side decodes each call's inputs into storage an earlier call on the same thread and
// nesting level left: a call that fits it takes no heap, and what the implementation sees is
// exactly what decoding into new inputs gives, never a value of the call before.
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/ForwardingService.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "support/FmdEventTexts.h"
#include "support/ObservedAllocations.h"
#include "support/ParcelBytes.h"
#include "support/RecordPrinting.h"

namespace zq_test {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

// Answers every method at once; a test may look at the inputs while the call is under way.
class ObservingService : public ForwardingService<ObservingService> {
public:
    std::function<void(transaction_code_t, const std::any&)> onInputs;

private:
    friend class ForwardingService<ObservingService>;

    template <auto Method, typename Result, typename... Inputs>
    ::ndk::ScopedAStatus handle(Result* /*result*/, const Inputs&... inputs) {
        if (onInputs)
            onInputs(MethodCode<Method>::value, std::make_any<std::tuple<Inputs...>>(inputs...));
        return ::ndk::ScopedAStatus::ok();
    }
};

// Every string longer than std::string keeps in itself, so that each one needs the heap.
FmdMsg message(int eventCount, size_t textLength) {
    FmdMsg value;
    value.intValue1 = eventCount;
    value.intValue2 = static_cast<int32_t>(textLength);
    for (int i = 0; i < eventCount; ++i) {
        FmdEvent event;
        event.intValue1 = i;
        const auto strings = textsOf(event);
        for (size_t s = 0; s < std::size(strings); ++s) {
            strings[s]->assign(textLength + s, static_cast<char>('a' + s));
        }
        value.events.push_back(std::move(event));
    }
    return value;
}

class DispatcherReuse : public ::testing::Test {
protected:
    std::shared_ptr<ObservingService> service = ::ndk::SharedRefBase::make<ObservingService>();
    // A proxy on the service's own binder: each call goes through a transaction and the
    // dispatcher on this thread.
    std::shared_ptr<BpZqFactoryInterface> proxy =
        ::ndk::SharedRefBase::make<BpZqFactoryInterface>(service->asBinder());
};

TEST_F(DispatcherReuse, ARepeatedCallThatFitsTheStorageTakesNoHeapToDecode) {
    // What a call takes beyond its decoding (the platform's transaction, the status): the same
    // for a call without inputs.
    int32_t result = 0;
    ASSERT_TRUE(proxy->getFuseState(&result).isOk());
    const size_t withoutInputs =
        allocationsOnThisThreadDuring([&] { ASSERT_TRUE(proxy->getFuseState(&result).isOk()); });

    struct Case {
        const char* what;
        std::function<bool()> call;
    };
    const FmdMsg sixteen = message(16, 24);
    const FmdMsg shorter = message(9, 17);
    const FmdCmdData command{1,
                             2,
                             3,
                             4,
                             std::string(40, 'a'),
                             std::string(41, 'b'),
                             std::string(42, 'c'),
                             "",
                             "",
                             "",
                             std::string(300, 'g')};
    const std::string key(64, 'k');
    // Below the size past which the platform's own parcels are no longer kept for reuse.
    const std::string value(4 << 10, 'v');
    const std::vector<uint8_t> bytes(8 << 10, 0x5a);
    const Case cases[] = {
        {"sendFmdData with 16 events", [&] { return proxy->sendFmdData(sixteen, &result).isOk(); }},
        {"sendFmdData with fewer events and shorter strings after it",
         [&] { return proxy->sendFmdData(shorter, &result).isOk(); }},
        {"sendFmdOperation", [&] { return proxy->sendFmdOperation(command, &result).isOk(); }},
        {"nv_common_write with 4 KiB of text (8 KiB as UTF-16)",
         [&] { return proxy->nv_common_write(1, key, 4 << 10, value, &result).isOk(); }},
        {"oeminfo_write with 8 KiB",
         [&] { return proxy->oeminfo_write(1, 8 << 10, bytes, &result).isOk(); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        ASSERT_TRUE(each.call());
        bool ok = false;
        EXPECT_EQ(allocationsOnThisThreadDuring([&] { ok = each.call(); }), withoutInputs);
        EXPECT_TRUE(ok);
    }
    // The first call of a shape takes storage, so the equality above is not for want of counting.
    IFacIntStr first;
    const std::string fresh(100, 'f');
    EXPECT_GT(allocationsOnThisThreadDuring([&] { proxy->rtDDRTest(fresh, fresh, fresh, &first); }),
              withoutInputs);
}

// A call larger than a level keeps gives its storage back: one large message does not stay on
// every thread that served one.
TEST_F(DispatcherReuse, ALargeCallLeavesNoStorageBehind) {
    int32_t result = 0;
    const FmdMsg small = message(4, 24);
    // About 100 KiB on the wire, past what a level keeps for a record argument.
    const FmdMsg large = message(100, 24);
    ASSERT_TRUE(proxy->getFuseState(&result).isOk());
    const size_t withoutInputs =
        allocationsOnThisThreadDuring([&] { ASSERT_TRUE(proxy->getFuseState(&result).isOk()); });
    ASSERT_TRUE(proxy->sendFmdData(small, &result).isOk());
    EXPECT_EQ(allocationsOnThisThreadDuring([&] { proxy->sendFmdData(small, &result); }),
              withoutInputs);
    ASSERT_TRUE(proxy->sendFmdData(large, &result).isOk());
    EXPECT_GE(allocationsOnThisThreadDuring([&] { proxy->sendFmdData(small, &result); }),
              withoutInputs + 4u * 17u);
}

// Raw requests, so that a request can leave out what a newer writer would send.
void appendWords(AParcel* parcel, const ParcelBytes& body) {
    const std::vector<uint8_t>& data = body.data();
    ASSERT_EQ(data.size() % 4, 0u);
    for (size_t i = 0; i < data.size(); i += 4) {
        const uint32_t word = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) |
                              (static_cast<uint32_t>(data[i + 3]) << 24);
        ASSERT_EQ(AParcel_writeInt32(parcel, static_cast<int32_t>(word)), STATUS_OK);
    }
}

binder_status_t sendRaw(AIBinder* binder, transaction_code_t code, const ParcelBytes& body) {
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    EXPECT_EQ(AIBinder_prepareTransaction(binder, request.getR()), STATUS_OK);
    appendWords(request.get(), body);
    return AIBinder_transact(binder, code, request.getR(), reply.getR(), FLAG_PRIVATE_VENDOR);
}

// A record argument as an older writer sends it: marker, size, and only the fields given.
ParcelBytes framedArgument(const ParcelBytes& fields) {
    ParcelBytes wire;
    wire.i32(1).i32(static_cast<int32_t>(fields.size() + 4)).append(fields);
    return wire;
}

TEST_F(DispatcherReuse, AnInputNeverCarriesAValueOfTheCallBefore) {
    std::any seen;
    service->onInputs = [&](transaction_code_t, const std::any& inputs) { seen = inputs; };
    const ::ndk::SpAIBinder binder = service->asBinder();
    int32_t result = 0;

    // Each case first makes a call that fills every input, then the call under test on the same
    // thread, whose inputs must be what decoding into new ones gives.
    struct Case {
        const char* what;
        std::function<void()> fill;
        std::function<void()> check;
    };
    const FmdMsg full = message(3, 30);
    const Case cases[] = {
        {"a message whose writer knew only its first field",
         [&] { proxy->sendFmdData(full, &result); },
         [&] {
             ParcelBytes fields;
             fields.i32(7);
             ASSERT_EQ(sendRaw(binder.get(), IZqFactoryInterface::TRANSACTION_sendFmdData,
                               framedArgument(fields)),
                       STATUS_OK);
             FmdMsg expected;
             expected.intValue1 = 7;
             EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<FmdMsg>>(seen)), expected);
         }},
        {"events whose writer knew only their first field",
         [&] { proxy->sendFmdData(full, &result); },
         [&] {
             ParcelBytes event;
             event.i32(1).i32(8).i32(41);
             ParcelBytes fields;
             fields.i32(1).i32(2).i32(3).i32(2).append(event).append(event);
             ASSERT_EQ(sendRaw(binder.get(), IZqFactoryInterface::TRANSACTION_sendFmdData,
                               framedArgument(fields)),
                       STATUS_OK);
             FmdMsg expected{1, 2, 3, {}};
             expected.events.resize(2);
             expected.events[0].intValue1 = 41;
             expected.events[1].intValue1 = 41;
             EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<FmdMsg>>(seen)), expected);
         }},
        {"a command whose writer knew only its ints",
         [&] {
             proxy->sendFmdOperation(
                 {9, 9, 9, 9, "one", "two", "three", std::string(80, 'x'), "five", "six", "seven"},
                 &result);
         },
         [&] {
             ParcelBytes fields;
             fields.i32(1).i32(2).i32(3).i32(4);
             ASSERT_EQ(sendRaw(binder.get(), IZqFactoryInterface::TRANSACTION_sendFmdOperation,
                               framedArgument(fields)),
                       STATUS_OK);
             EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<FmdCmdData>>(seen)),
                       (FmdCmdData{1, 2, 3, 4, "", "", "", "", "", "", ""}));
         }},
        {"strings shorter than, and as long as, the ones before",
         [&] {
             IFacIntStr out;
             proxy->rtDDRTest(std::string(50, 'm'), "abc", "pattern", &out);
         },
         [&] {
             IFacIntStr out;
             ASSERT_TRUE(proxy->rtDDRTest("x", "xyz", "", &out).isOk());
             using Inputs = std::tuple<std::string, std::string, std::string>;
             EXPECT_EQ(std::any_cast<Inputs>(seen), (Inputs{"x", "xyz", ""}));
         }},
        {"fewer bytes, then none",
         [&] {
             proxy->oeminfo_write(1, 3, {1, 2, 3}, &result);
         },
         [&] {
             using Inputs = std::tuple<int32_t, int32_t, std::vector<uint8_t>>;
             ASSERT_TRUE(proxy->oeminfo_write(2, 1, {9}, &result).isOk());
             EXPECT_EQ(std::any_cast<Inputs>(seen), (Inputs{2, 1, {9}}));
             ASSERT_TRUE(proxy->oeminfo_write(3, 0, {}, &result).isOk());
             EXPECT_EQ(std::any_cast<Inputs>(seen), (Inputs{3, 0, {}}));
         }},
        {"a request that failed half-way, then a good one",
         [&] {
             ParcelBytes cut;
             cut.str(std::string(60, 'q'));
             EXPECT_NE(sendRaw(binder.get(), IZqFactoryInterface::TRANSACTION_rtDDRTest, cut),
                       STATUS_OK);
         },
         [&] {
             IFacIntStr out;
             ASSERT_TRUE(proxy->rtDDRTest("a", "b", "c", &out).isOk());
             using Inputs = std::tuple<std::string, std::string, std::string>;
             EXPECT_EQ(std::any_cast<Inputs>(seen), (Inputs{"a", "b", "c"}));
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        each.fill();
        seen.reset();
        each.check();
    }
}

// Holds its inputs by reference, as an implementation does, while it makes the next call.
class Chain : public ForwardingService<Chain> {
public:
    std::function<void(int32_t, const std::string&)> onLevel;
    ::ndk::ScopedAStatus setDeviceInfo(int32_t item, const std::string& value,
                                       int32_t* result) override {
        onLevel(item, value);
        *result = item;
        return ::ndk::ScopedAStatus::ok();
    }

private:
    friend class ForwardingService<Chain>;
    template <auto Method, typename Result, typename... Inputs>
    ::ndk::ScopedAStatus handle(Result* /*result*/, const Inputs&... /*inputs*/) {
        return ::ndk::ScopedAStatus::ok();
    }
};

// Each level calls the next through its own binder before it looks at its inputs again: the
// chain is served on this one thread, every level decoding while the ones above still hold
// theirs.
TEST_F(DispatcherReuse, ANestedCallDecodesIntoStorageOfItsOwn) {
    constexpr int32_t kDepth = 100;
    auto textFor = [](int32_t level) {
        return std::string(40 + level, static_cast<char>('A' + level % 26));
    };
    int32_t deepest = -1;
    bool intact = true;
    auto chain = ::ndk::SharedRefBase::make<Chain>();
    auto chainProxy = ::ndk::SharedRefBase::make<BpZqFactoryInterface>(chain->asBinder());
    chain->onLevel = [&](int32_t level, const std::string& value) {
        if (level + 1 < kDepth) {
            int32_t inner = 0;
            chainProxy->setDeviceInfo(level + 1, textFor(level + 1), &inner);
        } else {
            deepest = level;
        }
        if (value != textFor(level)) intact = false;
    };
    int32_t result = -1;
    ASSERT_TRUE(chainProxy->setDeviceInfo(0, textFor(0), &result).isOk());
    EXPECT_EQ(deepest, kDepth - 1);
    EXPECT_TRUE(intact) << "an outer level's input changed while a nested call ran";
}

}  // namespace
}  // namespace zq_test
