// The fallback a client registers for methods the remote service does not know. The registry
// is process-wide and cannot be emptied again, so these cases live in their own executable and
// every test registers the fallback it needs before its first call; the cases without a fallback
// are in proxy_failure_test.
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/ParcelBytes.h"
#include "support/RecordPrinting.h"
#include "support/RecordingService.h"
#include "support/Samples.h"
#include "support/ScriptedRemote.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// Pairs a proxy with a remote that knows no method, the one situation in which the fallback is
// asked. Tests that need another ending change the script themselves.
class ProxyFallback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(script.remote.get(), nullptr);
        proxy = IZqFactoryInterface::fromBinder(script.remote);
        ASSERT_NE(proxy, nullptr);
        ASSERT_TRUE(proxy->isRemote());
        // Set after the proxy is made, as the starting state for each test.
        script.failWith(STATUS_UNKNOWN_TRANSACTION);
    }

    // Returns void because the ASSERT_ macros need that. Registering a second fallback replaces
    // the first, which lets one test run through several. The argument is only borrowed, so
    // afterwards the registry holds a reference of its own.
    static void registerFallback(const std::shared_ptr<IZqFactoryInterface>& fallback) {
        ASSERT_TRUE(IZqFactoryInterface::setDefaultImpl(fallback));
        ASSERT_EQ(IZqFactoryInterface::getDefaultImpl(), fallback);
    }

    int64_t delivered() const { return script.delivered(); }

    ScriptedRemote script;
    std::shared_ptr<IZqFactoryInterface> proxy;
};

// Named fields, so the answer stays right whatever else an answer may carry.
RecordingService::Answer answerOf(std::any result,
                                  std::function<::ndk::ScopedAStatus()> status = nullptr) {
    // A null status function leaves the answer with an OK status, as the tests that pass only a
    // result rely on.
    RecordingService::Answer answer;
    answer.result = std::move(result);
    answer.status = std::move(status);
    return answer;
}

// Calls `call` with `sentinel` as the caller's result; also says whether the result kept it.
template <typename Result, typename Call>
std::pair<::ndk::ScopedAStatus, bool> callOver(Result sentinel, Call call) {
    // The call works on a copy, and the sentinel stays as it was for the comparison afterwards.
    Result result = sentinel;
    ::ndk::ScopedAStatus status = call(&result);
    // The status is moved because ScopedAStatus cannot be copied.
    return {std::move(status), result == sentinel};
}

TEST_F(ProxyFallback, DefaultImplementationAnswersUnknownMethodsWithItsOwnUnknownStatus) {
    registerFallback(::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>());
    IZqFactoryInterface& p = *proxy;
    const struct {
        const char* name;
        // Returning a status and a bool hides the result type, so calls with four different result
        // types fit in one table.
        std::function<std::pair<::ndk::ScopedAStatus, bool>()> call;
    } cases[] = {
        {"int32",
         [&] { return callOver<int32_t>(-77777, [&](int32_t* r) { return p.getFuseState(r); }); }},
        {"bool",
         [&] { return callOver<bool>(true, [&](bool* r) { return p.isFactoryVersion(r); }); }},
        {"IFacIntStr",
         [&] {
             // The sentinel must be something a default-constructed result would not equal, or a
             // fallback that cleared the result would go unnoticed. The bool case uses true for
             // the same reason.
             return callOver(IFacIntStr{-5, "before"},
                             [&](IFacIntStr* r) { return p.getDeviceInfo(7, r); });
         }},
        {"IOemIntIntInt",
         [&] {
             return callOver(IOemIntIntInt{-1, -2, -3},
                             [&](IOemIntIntInt* r) { return p.oeminfo_getinfo(2, r); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = delivered();
        // The status alone does not show who answered, as the remote's own refusal carries the
        // same code. This test fixes what the caller sees when the default implementation is
        // registered.
        const auto [status, untouched] = c.call();
        EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED) << status.getDescription();
        EXPECT_EQ(status.getStatus(), STATUS_UNKNOWN_TRANSACTION) << status.getDescription();
        EXPECT_TRUE(untouched);
        // The remote is asked once per call. The fallback's own unknown status does not cause
        // another try.
        EXPECT_EQ(delivered() - before, 1);
    }
}

template <typename Tuple, size_t... I>
Tuple samplesFor(int seed, std::index_sequence<I...>) {
    // Each argument gets its own seed, so swapped neighbours of the same type can be noticed. For
    // code 8 the first two arguments are made from seeds 8 and 9.
    return Tuple{sample<std::tuple_element_t<I, Tuple>>(seed + static_cast<int>(I))...};
}

template <auto Method>
void checkFallbackAnswers(RecordingService& fallback, IZqFactoryInterface& proxy,
                          const ScriptedRemote& script, const char* name) {
    SCOPED_TRACE(name);
    using Shape = MethodShape<decltype(Method)>;
    using Inputs = typename Shape::Inputs;
    using Result = typename Shape::Result;
    // Taken from the method itself at compile time. It serves as the key for the fallback's
    // answer, as the code the remote must see and as the seed for the samples.
    constexpr transaction_code_t code = MethodCode<Method>::value;
    const Inputs inputs =
        samplesFor<Inputs>(static_cast<int>(code), std::make_index_sequence<Shape::kInputCount>());
    // Seeded with code + 3, so for code 8 the result comes from seed 11, while the first argument
    // comes from seed 8.
    const Result expected = sample<Result>(static_cast<int>(code) + 3);
    // The same fallback serves all methods in turn. Its record is emptied here so that the count
    // of one below means this method alone.
    fallback.clearCalls();
    fallback.setAnswer(code, answerOf(expected));
    // The script's list of codes is not cleared between methods, so the check compares its growth
    // instead.
    const size_t codesBefore = script.codes().size();

    Result received{};
    // Spreads the input tuple into the method's arguments and adds the result pointer last, which
    // is how one template can call methods with any number of inputs.
    const ::ndk::ScopedAStatus status = std::apply(
        [&](const auto&... input) { return (proxy.*Method)(input..., &received); }, inputs);

    EXPECT_TRUE(status.isOk()) << status.getDescription();
    EXPECT_EQ(received, expected);
    // The remote was asked first, once, and the fallback then had the very same arguments.
    const std::vector<transaction_code_t> codes = script.codes();
    // Has to be an assertion: back() on an empty list would be undefined.
    ASSERT_EQ(codes.size(), codesBefore + 1);
    EXPECT_EQ(codes.back(), code);
    // Stops here if the fallback was not called, since the next lines read its first recorded
    // call.
    ASSERT_EQ(fallback.callCount(), 1u);
    EXPECT_EQ(fallback.calls()[0].code, code);
    EXPECT_TRUE(fallback.lastInputs<Inputs>() == inputs);
}

TEST_F(ProxyFallback, ImplementingFallbackAnswersEveryUnknownMethodWithTheCallersArguments) {
    const auto fallback = ::ndk::SharedRefBase::make<RecordingService>();
    registerFallback(fallback);
#define ZQ_CHECK_METHOD(name, ...) \
    checkFallbackAnswers<&IZqFactoryInterface::name>(*fallback, *proxy, script, #name);
    ZQFACTORY_METHODS(ZQ_CHECK_METHOD)
#undef ZQ_CHECK_METHOD
}

TEST_F(ProxyFallback, FallbacksErrorAndWhateverItLeftInTheResultReachTheCaller) {
    const auto fallback = ::ndk::SharedRefBase::make<RecordingService>();
    registerFallback(fallback);
    fallback->setAnswer(IZqFactoryInterface::TRANSACTION_getDeviceInfo,
                        answerOf(IFacIntStr{3, "half done"}, [] {
                            // Built anew on each call, because a ScopedAStatus can be moved out
                            // only once.
                            return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                                12, "fallback refused");
                        }));
    IFacIntStr result{-5, "before"};
    const ::ndk::ScopedAStatus status = proxy->getDeviceInfo(7, &result);
    EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC) << status.getDescription();
    EXPECT_EQ(status.getServiceSpecificError(), 12);
    EXPECT_STREQ(status.getMessage(), "fallback refused");
    // The fallback writes straight into the caller's result, so its value stays even beside an
    // error. That differs from an error reply from the remote, after which no result is read.
    EXPECT_EQ(result, (IFacIntStr{3, "half done"}));
}

TEST_F(ProxyFallback, VersionQueriesAnsweredByAFallbackAreNeverCached) {
    // A service object answers the library's own version and hash, so not even those are kept.
    const struct {
        const char* name;
        std::shared_ptr<IZqFactoryInterface> fallback;
        // The default implementation answers 0 and an empty hash, a service object 1 and the
        // interface's hash. All of them come with an OK status, so only their origin keeps them
        // out of the cache.
        int32_t version;
        std::string hash;
    } cases[] = {
        {"default implementation", ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>(), 0, ""},
        {"service object", ::ndk::SharedRefBase::make<RecordingService>(), 1,
         IZqFactoryInterface::hash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registerFallback(c.fallback);
        // A new proxy for each fallback, so nothing kept from the case before can supply the
        // answer.
        const auto fresh = IZqFactoryInterface::fromBinder(script.remote);
        ASSERT_NE(fresh, nullptr);
        // The first round alone could not show caching. The later ones would, by not asking the
        // remote again.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const int64_t before = delivered();
            // Reset every round, so each query has to write its answer again.
            int32_t version = -5;
            const ::ndk::ScopedAStatus versionStatus = fresh->getInterfaceVersion(&version);
            EXPECT_TRUE(versionStatus.isOk()) << versionStatus.getDescription();
            EXPECT_EQ(version, c.version);
            std::string hash = "sentinel";
            const ::ndk::ScopedAStatus hashStatus = fresh->getInterfaceHash(&hash);
            EXPECT_TRUE(hashStatus.isOk()) << hashStatus.getDescription();
            EXPECT_EQ(hash, c.hash);
            // One delivery for the version and one for the hash, in every round. A cached version
            // would bring this down to 1 from the second round on.
            EXPECT_EQ(delivered() - before, 2);
        }
    }
}

TEST_F(ProxyFallback, OnlyAnUnknownTransactionConsultsTheFallback) {
    const auto fallback = ::ndk::SharedRefBase::make<RecordingService>();
    registerFallback(fallback);
    fallback->setAnswer(IZqFactoryInterface::TRANSACTION_getDeviceInfo,
                        answerOf(IFacIntStr{99, "from the fallback"}));
    // -74 anywhere but in the transact result is an ordinary failure.
    const struct {
        const char* name;
        binder_status_t prepareFailure;
        binder_status_t transactFailure;
        binder_status_t remoteFailure;
        ParcelBytes reply;
        binder_exception_t exception;
        binder_status_t status;
    } cases[] = {
        {"prepare fails with -74", STATUS_UNKNOWN_TRANSACTION, STATUS_OK, STATUS_OK, ParcelBytes(),
         EX_TRANSACTION_FAILED, STATUS_UNKNOWN_TRANSACTION},
        {"transport reports a dead object", STATUS_OK, STATUS_DEAD_OBJECT, STATUS_OK, ParcelBytes(),
         EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT},
        {"remote fails with another code", STATUS_OK, STATUS_OK, STATUS_FAILED_TRANSACTION,
         ParcelBytes(), EX_TRANSACTION_FAILED, STATUS_FAILED_TRANSACTION},
        {"service sends -74 as its status", STATUS_OK, STATUS_OK, STATUS_OK,
         ParcelBytes().i32(EX_TRANSACTION_FAILED).str("").i32(STATUS_UNKNOWN_TRANSACTION),
         EX_TRANSACTION_FAILED, STATUS_UNKNOWN_TRANSACTION},
        {"service-specific error", STATUS_OK, STATUS_OK, STATUS_OK,
         ParcelBytes().i32(EX_SERVICE_SPECIFIC).str("busy").i32(5), EX_SERVICE_SPECIFIC, STATUS_OK},
        {"result cut short", STATUS_OK, STATUS_OK, STATUS_OK, ParcelBytes().i32(EX_NONE),
         EX_TRANSACTION_FAILED, STATUS_NOT_ENOUGH_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.remoteFailure != STATUS_OK) {
            script.failWith(c.remoteFailure);
        } else {
            script.replyWith(c.reply);
        }
        AIBinder_Host_setPrepareFailure(script.remote.get(), c.prepareFailure);
        AIBinder_Host_setTransactFailure(script.remote.get(), c.transactFailure);
        fallback->clearCalls();

        IFacIntStr result{-5, "before"};
        const ::ndk::ScopedAStatus status = proxy->getDeviceInfo(7, &result);

        AIBinder_Host_setPrepareFailure(script.remote.get(), STATUS_OK);
        AIBinder_Host_setTransactFailure(script.remote.get(), STATUS_OK);
        EXPECT_EQ(status.getExceptionCode(), c.exception) << status.getDescription();
        EXPECT_EQ(status.getStatus(), c.status) << status.getDescription();
        EXPECT_EQ(result, (IFacIntStr{-5, "before"}));
        EXPECT_EQ(fallback->callCount(), 0u);
    }
}

// A fallback that replaces itself in the registry while its method runs, as another thread
// might; without a reference of the call's own, the registry's was the last one.
class ReplacedDuringItsCall : public IZqFactoryInterfaceDefault {
public:
    ~ReplacedDuringItsCall() override {
        // Kept in static members because the test reads them after the object is gone.
        sDestroyed = true;
        if (sRunning) sDestroyedWhileRunning = true;
    }
    ::ndk::ScopedAStatus getDeviceInfo(int32_t, IFacIntStr* result) override {
        sRunning = true;
        // Takes the registry's reference away in the middle of the call. From here on, only a
        // reference held by the caller of this method keeps the object alive.
        IZqFactoryInterface::setDefaultImpl(
            ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>());
        *result = IFacIntStr{mAnswer, "still here"};
        // Cleared after the last use of a member, so a destructor that runs before this point is
        // recorded as having run too early.
        sRunning = false;
        return ::ndk::ScopedAStatus::ok();
    }

    static inline bool sRunning = false;
    static inline bool sDestroyed = false;
    static inline bool sDestroyedWhileRunning = false;

private:
    // Read after the replacement, so the method really does need its object at that point. The
    // caller's result must then show 41.
    int32_t mAnswer = 41;
};

TEST_F(ProxyFallback, AFallbackReplacedDuringItsOwnCallLivesUntilTheCallEnds) {
    // Passed as a temporary, so once this statement ends the registry holds the only reference. A
    // copy kept in the test would keep the object alive and prove nothing.
    registerFallback(::ndk::SharedRefBase::make<ReplacedDuringItsCall>());
    IFacIntStr result;
    EXPECT_TRUE(proxy->getDeviceInfo(7, &result).isOk());
    EXPECT_FALSE(ReplacedDuringItsCall::sDestroyedWhileRunning);
    EXPECT_EQ(result, (IFacIntStr{41, "still here"}));
    // The call's own reference was the last: the object goes when the call is over.
    EXPECT_TRUE(ReplacedDuringItsCall::sDestroyed);
}

}  // namespace
}  // namespace zq_test
