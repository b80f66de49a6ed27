// A proxy call answered by a scripted remote: the reply bytes, or the failure of the
// transaction, come from the input. The caller must get exactly what the reply says, and on
// every failure before the result its out-parameter must be left as it was.
#include <memory>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host/remote.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "CallSupport.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "InputFormats.h"
#include "LiveCountsCheck.h"
#include "WireCodec.h"
#include "support/MethodSamples.h"
#include "support/Samples.h"

namespace zq_fuzz {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

// What the remote answers, and what it saw. Written by the caller before a call and by the
// binder thread during it; the transaction's hand-over orders the two.
struct ReplyScript {
    binder_status_t transactStatus = STATUS_OK;
    std::vector<uint8_t> reply;
    int transactions = 0;
    transaction_code_t lastCode = 0;
    std::vector<uint8_t> lastRequest;
    int32_t lastBodyStart = 0;
};

binder_status_t onScriptedTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                   AParcel* out) {
    auto* script = static_cast<ReplyScript*>(AIBinder_getUserData(binder));
    ++script->transactions;
    script->lastCode = code;
    script->lastBodyStart = AParcel_getDataPosition(in);
    script->lastRequest.resize(static_cast<size_t>(AParcel_getDataSize(in)));
    AParcel_marshal(in, script->lastRequest.data(), 0, script->lastRequest.size());
    if (script->transactStatus != STATUS_OK) return script->transactStatus;
    return AParcel_unmarshal(out, script->reply.data(), script->reply.size());
}

// A binder of our own class for the interface's descriptor; behind a remote handle the
// library takes it for the real service and talks to it through a proxy.
struct ProxyFixture {
    ProxyFixture() {
        AIBinder_Class* clazz = AIBinder_Class_define(
            IZqFactoryInterface::descriptor, [](void* args) { return args; }, [](void*) {},
            onScriptedTransact);
        FUZZ_CHECK(clazz != nullptr, "cannot define the scripted class");
        local.set(AIBinder_new(clazz, &script));
        remote.set(AIBinder_Host_newRemote(local.get()));
    }

    ReplyScript script;
    ::ndk::SpAIBinder local;
    ::ndk::SpAIBinder remote;
};

ProxyFixture& fixture() {
    // Never destroyed: binder threads may still hold the binders while the process exits.
    static ProxyFixture* instance = new ProxyFixture();
    return *instance;
}

// What the call must give, worked out from the script with the library's codecs.
template <typename Result>
struct ExpectedCall {
    ::ndk::ScopedAStatus status;
    Result result;
    bool resultRead = false;
};

template <typename Result>
ExpectedCall<Result> expectedCall(const ReplyScript& script, const Result& prefilled) {
    ExpectedCall<Result> expected{::ndk::ScopedAStatus(), prefilled};
    if (script.transactStatus != STATUS_OK) {
        expected.status = ::ndk::ScopedAStatus::fromStatus(script.transactStatus);
        return expected;
    }
    ::ndk::ScopedAParcel reply(AParcel_create());
    AParcel_unmarshal(reply.get(), script.reply.data(), script.reply.size());
    ::ndk::ScopedAStatus header;
    const binder_status_t headerRead = AParcel_readStatusHeader(reply.get(), header.getR());
    if (headerRead != STATUS_OK) {
        expected.status = ::ndk::ScopedAStatus::fromStatus(headerRead);
    } else if (!header.isOk()) {
        expected.status = std::move(header);
    } else {
        expected.resultRead = true;
        expected.status =
            ::ndk::ScopedAStatus::fromStatus(readValue(reply.get(), &expected.result));
    }
    return expected;
}

template <typename Result>
void checkOutcome(const ::ndk::ScopedAStatus& status, const Result& result, const Result& prefilled,
                  const ExpectedCall<Result>& expected, const char* name) {
    FUZZ_CHECK(status.get() != nullptr, std::string(name) + ": no status handle");
    FUZZ_CHECK(sameStatus(status.get(), expected.status.get()),
               std::string(name) + ": returned " + describe(status) + ", the reply says " +
                   describe(expected.status));
    if (!expected.resultRead) {
        FUZZ_CHECK(result == prefilled, std::string(name) +
                                            ": out-parameter changed by a call that failed before "
                                            "its result");
    }
    FUZZ_CHECK(result == expected.result,
               std::string(name) + ": out-parameter differs from what the reply holds");
}

// The request the remote saw holds the arguments as the dispatcher will read them.
template <typename Inputs>
void checkRequest(const ReplyScript& script, transaction_code_t code, const Inputs& sent,
                  const char* name) {
    FUZZ_CHECK(script.lastCode == code,
               std::string(name) + ": sent with code " + std::to_string(script.lastCode));
    ::ndk::ScopedAParcel request(AParcel_create());
    AParcel_unmarshal(request.get(), script.lastRequest.data(), script.lastRequest.size());
    AParcel_setDataPosition(request.get(), script.lastBodyStart);
    Inputs received{};
    FUZZ_CHECK(readInputs(request.get(), &received) == STATUS_OK && received == sent,
               std::string(name) + ": the request does not carry the arguments");
    FUZZ_CHECK(AParcel_getDataPosition(request.get()) == AParcel_getDataSize(request.get()),
               std::string(name) + ": the request carries more than the arguments");
}

template <typename Result>
Result prefilledResult(uint8_t variant) {
    return ::zq_test::sample<Result>(variant);
}

template <auto Method>
void callMethod(IZqFactoryInterface& proxy, ReplyScript& script, uint8_t variant,
                const char* name) {
    using Shape = MethodShape<decltype(Method)>;
    using Inputs = typename Shape::Inputs;
    using Result = typename Shape::Result;
    constexpr transaction_code_t code = MethodCode<Method>::value;
    const Inputs inputs = ::zq_test::sampleInputs<Method>();
    const Result prefilled = prefilledResult<Result>(variant);
    Result result = prefilled;
    const int before = script.transactions;
    const ::ndk::ScopedAStatus status = std::apply(
        [&](const auto&... input) { return (proxy.*Method)(input..., &result); }, inputs);
    FUZZ_CHECK(script.transactions == before + 1,
               std::string(name) + ": not exactly one transaction");
    checkRequest(script, code, inputs, name);
    checkOutcome(status, result, prefilled, expectedCall(script, prefilled), name);
}

// A version query is cached once it succeeds with a real answer (-1 and "-1" stand for none),
// so a second call on the same proxy transacts again exactly when the first did not.
template <typename Result, typename Query>
void callVersionQuery(ReplyScript& script, transaction_code_t code, uint8_t variant,
                      const Result& noAnswer, Query query, const char* name) {
    const Result prefilled = prefilledResult<Result>(variant);
    Result result = prefilled;
    const int before = script.transactions;
    const ::ndk::ScopedAStatus status = query(&result);
    FUZZ_CHECK(script.transactions == before + 1,
               std::string(name) + ": not exactly one transaction");
    checkRequest(script, code, std::tuple<>(), name);
    const ExpectedCall<Result> expected = expectedCall(script, prefilled);
    checkOutcome(status, result, prefilled, expected, name);

    const bool cached = status.isOk() && expected.resultRead && !(result == noAnswer);
    Result again = prefilled;
    const ::ndk::ScopedAStatus secondStatus = query(&again);
    if (cached) {
        FUZZ_CHECK(script.transactions == before + 1,
                   std::string(name) + ": a cached answer was asked for again");
        FUZZ_CHECK(secondStatus.isOk() && again == result,
                   std::string(name) + ": the cached answer differs from the first");
    } else {
        FUZZ_CHECK(script.transactions == before + 2,
                   std::string(name) + ": an answer that was not cached was not asked for again");
        checkOutcome(secondStatus, again, prefilled, expected, name);
    }
}

struct CallEntry {
    const char* name;
    void (*call)(IZqFactoryInterface&, ReplyScript&, uint8_t, const char*);
};

constexpr CallEntry kCalls[kProxyCallCount] = {
#define ZQ_FUZZ_CALL_ENTRY(name, ...) {#name, &callMethod<&IZqFactoryInterface::name>},
    ZQFACTORY_METHODS(ZQ_FUZZ_CALL_ENTRY)
#undef ZQ_FUZZ_CALL_ENTRY
        {"getInterfaceVersion",
         [](IZqFactoryInterface& proxy, ReplyScript& script, uint8_t variant, const char* name) {
             callVersionQuery<int32_t>(
                 script, IZqFactoryInterface::TRANSACTION_getInterfaceVersion, variant, -1,
                 [&proxy](int32_t* version) { return proxy.getInterfaceVersion(version); }, name);
         }},
    {"getInterfaceHash",
     [](IZqFactoryInterface& proxy, ReplyScript& script, uint8_t variant, const char* name) {
         callVersionQuery<std::string>(
             script, IZqFactoryInterface::TRANSACTION_getInterfaceHash, variant, "-1",
             [&proxy](std::string* hash) { return proxy.getInterfaceHash(hash); }, name);
     }},
};

}  // namespace

int fuzzProxyReply(const uint8_t* data, size_t size) {
    ProxyFixture& shared = fixture();
    FuzzInput input(data, size);
    const ProxyReplyHeader header = takeProxyReplyHeader(input);
    shared.script.transactStatus = header.transactStatus;
    shared.script.reply = input.takeRest();

    const LiveCountsCheck counts;
    {
        // A new proxy per input, so that no cached version answer carries over.
        const std::shared_ptr<IZqFactoryInterface> proxy =
            IZqFactoryInterface::fromBinder(shared.remote);
        FUZZ_CHECK(proxy != nullptr && proxy->isRemote(), "the remote handle gives no proxy");
        const CallEntry& entry = kCalls[header.call];
        entry.call(*proxy, shared.script, header.variant, entry.name);
    }
    counts.expectSettled();
    return 0;
}

}  // namespace zq_fuzz
