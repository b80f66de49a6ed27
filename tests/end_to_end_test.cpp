// Every method through a proxy, a remote binder on a binder thread, and the dispatcher: the
// service sees the client's arguments and the client sees the service's result.
#include <gtest/gtest.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/MethodSamples.h"
#include "support/RecordingService.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// SetUp links one RecordingService to one client through a remote binder, and the tests compare
// what the two ends saw. A round trip sets the answer, calls through the client, then checks the
// result received and the inputs recorded. The service is shared by all methods in a test, so its
// calls are cleared before each one. The remote is kept as a member because its transaction count
// is read afterwards.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        service = ::ndk::SharedRefBase::make<RecordingService>();
        remote.set(AIBinder_Host_newRemote(service->asBinder().get()));
        client = IZqFactoryInterface::fromBinder(remote);
        ASSERT_NE(client, nullptr);
    }

    std::shared_ptr<RecordingService> service;
    ::ndk::SpAIBinder remote;
    std::shared_ptr<IZqFactoryInterface> client;
};

template <auto Method>
void checkRoundTrip(RecordingService& service, IZqFactoryInterface& client, const char* name) {
    SCOPED_TRACE(name);
    using Shape = MethodShape<decltype(Method)>;
    using Inputs = typename Shape::Inputs;
    using Result = typename Shape::Result;
    constexpr transaction_code_t code = MethodCode<Method>::value;
    // callWithSamples is given no inputs, so the comparison at the end holds only if it sends
    // values equal to these.
    const Inputs inputs = sampleInputs<Method>();
    const Result expected = sampleResult<Method>();
    service.clearCalls();
    service.setAnswer(code, {expected, nullptr, nullptr});

    Result received{};
    ::ndk::ScopedAStatus status = callWithSamples<Method>(client, &received);

    // A failed call stops the check here, before the result and the recorded call are looked at.
    ASSERT_TRUE(status.isOk()) << status.getDescription();
    EXPECT_EQ(received, expected);
    ASSERT_EQ(service.callCount(), 1u);
    EXPECT_EQ(service.calls()[0].code, code);
    EXPECT_TRUE(service.lastInputs<Inputs>() == inputs);
}

TEST_F(EndToEnd, EveryMethodCarriesItsArgumentsAndResult) {
    ASSERT_TRUE(client->isRemote());
#define ZQ_CHECK_METHOD(name, ...) \
    checkRoundTrip<&IZqFactoryInterface::name>(*service, *client, #name);
    ZQFACTORY_METHODS(ZQ_CHECK_METHOD)
#undef ZQ_CHECK_METHOD
    EXPECT_EQ(AIBinder_Host_getTransactionCount(remote.get()), 53);
}

TEST_F(EndToEnd, VersionQueriesAreAnsweredByTheStub) {
    // Both out values start different from what is expected, so a query that returned OK without
    // writing them would fail.
    int32_t version = 0;
    std::string hash;
    EXPECT_TRUE(client->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(client->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, "3e7a09c4d1b58f26a0e4c97d13b6f8205a9c4e71");
    EXPECT_EQ(service->callCount(), 0u);
}

}  // namespace
}  // namespace zq_test
