// Calls between real processes: a peer process serves, is killed, floods, or sends garbage.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <binder_host/test_support.h>
#include <binder_host/transaction_buffer.h>

#include "support/ChildProcess.h"
#include "support/Descriptors.h"
#include "support/MethodSamples.h"
#include "support/RecordingService.h"
#include "support/RuntimeFolder.h"
#include "support/ScriptedPeer.h"
#include "support/SocketPaths.h"
#include "support/TemporaryFolder.h"
#include "support/ThreadState.h"
#include "transport/PeerProtocol.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

using namespace std::chrono_literals;

// Every test runs against a private runtime folder, inherited by the peers.
const RuntimeFolder& runtimeFolder() {
    static RuntimeFolder folder("zq-tr");
    return folder;
}

std::vector<std::string> peerCommand(std::vector<std::string> args) {
    args.insert(args.begin(), TRANSPORT_PEER_PATH);
    return args;
}

// The peer program, in one of its roles.
class Peer : public ChildProcess {
public:
    explicit Peer(std::vector<std::string> args) : ChildProcess(peerCommand(std::move(args))) {}
};

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        // This process serves the peer: its binder threads run the calls.
        ABinderProcess_startThreadPool();
        runtimeFolder();
        // A name stays taken while this process lives, so a repeated test takes a new one.
        static int runs = 0;
        run = std::to_string(++runs);
        name = std::string("svc-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + run;
    }

    std::unique_ptr<Peer> startService() {
        auto peer = std::make_unique<Peer>(std::vector<std::string>{"serve", name});
        EXPECT_TRUE(peer->waitForLine("ready"));
        return peer;
    }

    std::shared_ptr<IZqFactoryInterface> connect() {
        ::ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
        EXPECT_NE(binder.get(), nullptr);
        EXPECT_TRUE(AIBinder_isRemote(binder.get()));
        EXPECT_EQ(AIBinder_getUserData(binder.get()), nullptr);
        return IZqFactoryInterface::fromBinder(binder);
    }

    // Waits for the event, giving up after 20 s: what a peer process does after a stop or a
    // death takes seconds on a busy machine, and a count of tries ran out there.
    static bool becomesTrue(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    int32_t feature(IZqFactoryInterface& factory, int32_t code) {
        int32_t result = -1;
        EXPECT_TRUE(factory.getMmiDeviceFeaturesCheckResult(code, &result).isOk());
        return result;
    }

    std::string run;
    std::string name;
};

template <auto Method>
void expectSampleCall(IZqFactoryInterface& factory, const char* methodName) {
    SCOPED_TRACE(methodName);
    typename MethodShape<decltype(Method)>::Result result{};
    ::ndk::ScopedAStatus status = callWithSamples<Method>(factory, &result);
    // The service answers OK only when it received exactly the sample inputs.
    ASSERT_TRUE(status.isOk()) << status.getDescription();
    EXPECT_TRUE(result == sampleResult<Method>());
}

TEST_F(Transport, EveryMethodReachesAServiceInAnotherProcess) {
    auto peer = startService();
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    ASSERT_TRUE(factory->isRemote());
#define ZQ_EXPECT_SAMPLE_CALL(method, ...) \
    expectSampleCall<&IZqFactoryInterface::method>(*factory, #method);
    ZQFACTORY_METHODS(ZQ_EXPECT_SAMPLE_CALL)
#undef ZQ_EXPECT_SAMPLE_CALL
    int32_t version = 0;
    std::string hash;
    EXPECT_TRUE(factory->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(factory->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, IZqFactoryInterface::hash);
}

TEST_F(Transport, TheServiceSeesItsCallersIdentity) {
    auto peer = startService();
    auto factory = connect();
    EXPECT_EQ(feature(*factory, kFeatureCallingUid), static_cast<int32_t>(getuid()));
    EXPECT_EQ(feature(*factory, kFeatureCallingPid), static_cast<int32_t>(getpid()));
}

TEST_F(Transport, ManyClientProcessesWithManyThreads) {
    auto peer = startService();
    std::vector<std::unique_ptr<Peer>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(
            std::make_unique<Peer>(std::vector<std::string>{"hammer", name, "4", "300"}));
    }
    auto factory = connect();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                IFacIntStr info;
                if (!callWithSamples<&IZqFactoryInterface::getDeviceInfo>(*factory, &info).isOk()) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    for (auto& client : clients) EXPECT_EQ(client->wait(), 0);
}

class TransportCallbacks : public Transport {
protected:
    void SetUp() override {
        Transport::SetUp();
        ABinderProcess_startThreadPool();
        peer = startService();
        relay.set(AServiceManager_checkService((name + "-relay").c_str()));
        ASSERT_NE(relay.get(), nullptr);
        ASSERT_TRUE(AIBinder_associateClass(relay.get(), relayClass(refuseAll)));
    }

    static binder_status_t refuseAll(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
        return STATUS_UNKNOWN_TRANSACTION;
    }

    binder_status_t sendToRelay(transaction_code_t code, AIBinder* binder,
                                ::ndk::ScopedAParcel* reply) {
        ::ndk::ScopedAParcel request;
        binder_status_t status = AIBinder_prepareTransaction(relay.get(), request.getR());
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), binder);
        if (status == STATUS_OK) {
            status = AIBinder_transact(relay.get(), code, request.getR(), reply->getR(), 0);
        }
        return status;
    }

    std::unique_ptr<Peer> peer;
    ::ndk::SpAIBinder relay;
};

TEST_F(TransportCallbacks, ABinderSentAcrossIsCalledBackOverTheConnection) {
    auto callback = ::ndk::SharedRefBase::make<RecordingService>();
    callback->setAnswer(IZqFactoryInterface::TRANSACTION_getDeviceInfo,
                        {IFacIntStr{70, "from the client"}, nullptr, nullptr});
    ::ndk::ScopedAParcel reply;
    ASSERT_EQ(sendToRelay(kRelayCallBack, callback->asBinder().get(), &reply), STATUS_OK);

    int32_t exception = -1;
    IFacIntStr seen;
    ASSERT_EQ(AParcel_readInt32(reply.get(), &exception), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(reply.get(), &seen.intValue), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readData(reply.get(), &seen.strValue), STATUS_OK);
    EXPECT_EQ(exception, 0);
    EXPECT_EQ(seen, (IFacIntStr{70, "from the client"}));
    ASSERT_EQ(callback->callCount(), 1u);
    EXPECT_EQ(std::get<0>(callback->lastInputs<std::tuple<int32_t>>()), kRelayArgument);
}

// Each call the relay makes back is answered by calling the relay again from inside it: one
// chain of calls back and forth, as deep as asked.
class CallsBackDeeper : public RecordingService {
public:
    CallsBackDeeper(AIBinder* relay, int depth) : mRelay(relay), mDepth(depth) {}

    ::ndk::ScopedAStatus getDeviceInfo(int32_t, IFacIntStr* result) override {
        if (++mLevel >= mDepth) {
            *result = IFacIntStr{0, "bottom"};
            return ::ndk::ScopedAStatus::ok();
        }
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        binder_status_t status = AIBinder_prepareTransaction(mRelay, request.getR());
        if (status == STATUS_OK)
            status = AParcel_writeStrongBinder(request.get(), asBinder().get());
        if (status == STATUS_OK) {
            status = AIBinder_transact(mRelay, kRelayCallBack, request.getR(), reply.getR(), 0);
        }
        int32_t exception = -1;
        if (status == STATUS_OK) status = AParcel_readInt32(reply.get(), &exception);
        if (status == STATUS_OK) status = AParcel_readInt32(reply.get(), &result->intValue);
        if (status != STATUS_OK || exception != 0) {
            return ::ndk::ScopedAStatus::fromStatus(status != STATUS_OK ? status
                                                                        : STATUS_UNKNOWN_ERROR);
        }
        ++result->intValue;
        return ::ndk::ScopedAStatus::ok();
    }

private:
    AIBinder* const mRelay;
    const int mDepth;
    std::atomic<int> mLevel{0};
};

// The service has 16 binder threads and this process its default pool: each level waits for
// the next, so only threads that serve their own chain while they wait get to the bottom.
TEST_F(TransportCallbacks, AChainOfCallsBackAHundredDeepNeedsNoThreadPerLevel) {
    constexpr int kDepth = 100;
    auto callback = ::ndk::SharedRefBase::make<CallsBackDeeper>(relay.get(), kDepth);
    ::ndk::SpAIBinder binder = callback->asBinder();
    Background<int32_t> chain([this, binder] {
        ::ndk::ScopedAParcel reply;
        if (sendToRelay(kRelayCallBack, binder.get(), &reply) != STATUS_OK) return -1;
        int32_t exception = -1;
        int32_t levels = -1;
        AParcel_readInt32(reply.get(), &exception);
        AParcel_readInt32(reply.get(), &levels);
        return exception == 0 ? levels : -1;
    });
    ASSERT_TRUE(chain.finished()) << "the chain hung";
    EXPECT_EQ(chain.result(), kDepth - 1);
}

TEST_F(TransportCallbacks, AnObjectLivesWhileTheOtherSideHoldsIt) {
    std::weak_ptr<RecordingService> watched;
    {
        auto held = ::ndk::SharedRefBase::make<RecordingService>();
        watched = held;
        ::ndk::ScopedAParcel reply;
        ASSERT_EQ(sendToRelay(kRelayHold, held->asBinder().get(), &reply), STATUS_OK);
    }
    // Only the peer's hold keeps it now.
    EXPECT_FALSE(watched.expired());
    ::ndk::ScopedAParcel reply;
    ASSERT_EQ(sendToRelay(kRelayDropAll, nullptr, &reply), STATUS_OK);
    EXPECT_TRUE(becomesTrue([&] { return watched.expired(); }));
}

TEST_F(TransportCallbacks, AHolderThatDiesDropsItsReference) {
    std::weak_ptr<RecordingService> watched;
    {
        auto held = ::ndk::SharedRefBase::make<RecordingService>();
        watched = held;
        ::ndk::ScopedAParcel reply;
        ASSERT_EQ(sendToRelay(kRelayHold, held->asBinder().get(), &reply), STATUS_OK);
    }
    EXPECT_FALSE(watched.expired());
    peer->killNow();
    EXPECT_TRUE(becomesTrue([&] { return watched.expired(); }));
}

// Binders handed on through other processes: the relays of peers that serve.
class TransportThirdParty : public Transport {
protected:
    void SetUp() override {
        Transport::SetUp();
        ABinderProcess_startThreadPool();
    }

    std::unique_ptr<Peer> startPeer(const std::string& peerName) {
        auto peer = std::make_unique<Peer>(std::vector<std::string>{"serve", peerName});
        EXPECT_TRUE(peer->waitForLine("ready"));
        return peer;
    }

    static ::ndk::SpAIBinder relayOf(const std::string& peerName) {
        ::ndk::SpAIBinder relay(AServiceManager_checkService((peerName + "-relay").c_str()));
        EXPECT_NE(relay.get(), nullptr);
        EXPECT_TRUE(AIBinder_associateClass(relay.get(), relayClass(refuseAll)));
        return relay;
    }

    static binder_status_t refuseAll(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
        return STATUS_UNKNOWN_TRANSACTION;
    }

    // The service the relay finds by that name, as the relay hands it over.
    static ::ndk::SpAIBinder fetch(AIBinder* relay, const std::string& service) {
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        ::ndk::SpAIBinder found;
        binder_status_t status = AIBinder_prepareTransaction(relay, request.getR());
        if (status == STATUS_OK) status = ndk::AParcel_writeData(request.get(), service);
        if (status == STATUS_OK) {
            status = AIBinder_transact(relay, kRelayFetch, request.getR(), reply.getR(), 0);
        }
        if (status == STATUS_OK) status = AParcel_readStrongBinder(reply.get(), found.getR());
        EXPECT_EQ(status, STATUS_OK);
        return found;
    }

    // Has the relay keep `binder` until told otherwise.
    static binder_status_t hold(AIBinder* relay, AIBinder* binder) {
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        binder_status_t status = AIBinder_prepareTransaction(relay, request.getR());
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), binder);
        if (status != STATUS_OK) return status;
        return AIBinder_transact(relay, kRelayHold, request.getR(), reply.getR(), 0);
    }

    // The relay keeps the binder and hands it on down the relays named.
    static binder_status_t passOn(AIBinder* relay, AIBinder* binder,
                                  const std::vector<std::string>& relays) {
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        binder_status_t status = AIBinder_prepareTransaction(relay, request.getR());
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), binder);
        if (status == STATUS_OK) {
            status = AParcel_writeInt32(request.get(), static_cast<int32_t>(relays.size()));
        }
        for (const std::string& next : relays) {
            if (status == STATUS_OK) status = ndk::AParcel_writeData(request.get(), next);
        }
        if (status != STATUS_OK) return status;
        return AIBinder_transact(relay, kRelayPassOn, request.getR(), reply.getR(), 0);
    }

    // Has the relay let go of every binder it keeps.
    static binder_status_t dropAll(AIBinder* relay) {
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        binder_status_t status = AIBinder_prepareTransaction(relay, request.getR());
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), nullptr);
        if (status != STATUS_OK) return status;
        return AIBinder_transact(relay, kRelayDropAll, request.getR(), reply.getR(), 0);
    }

    // How many of the binders the relay keeps answered a call from it.
    static int32_t callKept(AIBinder* relay) {
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        int32_t answered = -1;
        if (AIBinder_prepareTransaction(relay, request.getR()) == STATUS_OK &&
            AParcel_writeStrongBinder(request.get(), nullptr) == STATUS_OK &&
            AIBinder_transact(relay, kRelayCallKept, request.getR(), reply.getR(), 0) ==
                STATUS_OK) {
            AParcel_readInt32(reply.get(), &answered);
        }
        return answered;
    }
};

// A hands its service to C through B: C's calls reach A itself, as C, and the binder is the
// one C finds by looking A up; it lives on without B and dies with A.
TEST_F(TransportThirdParty, ABinderHandedOnIsTheOwnersWhicheverWayItCame) {
    auto owner = startPeer(name);
    auto middle = startPeer(name + "-b");
    ::ndk::SpAIBinder viaMiddle = fetch(relayOf(name + "-b").get(), name);
    ASSERT_NE(viaMiddle.get(), nullptr);
    auto factory = IZqFactoryInterface::fromBinder(viaMiddle);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(feature(*factory, kFeatureCallingPid), static_cast<int32_t>(getpid()));

    ::ndk::SpAIBinder looked(AServiceManager_checkService(name.c_str()));
    ::ndk::SpAIBinder waited(AServiceManager_waitForService(name.c_str()));
    EXPECT_EQ(looked.get(), viaMiddle.get());
    EXPECT_EQ(waited.get(), viaMiddle.get());

    static std::atomic<int> deaths{0};
    deaths = 0;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) { deaths += 1; });
    ASSERT_EQ(AIBinder_linkToDeath(viaMiddle.get(), recipient, nullptr), STATUS_OK);
    middle->killNow();
    EXPECT_EQ(feature(*factory, kFeatureCallingPid), static_cast<int32_t>(getpid()));
    EXPECT_EQ(deaths, 0);
    owner->killNow();
    EXPECT_TRUE(becomesTrue([&] { return deaths.load() == 1; }));
    EXPECT_FALSE(AIBinder_isAlive(viaMiddle.get()));
    AIBinder_DeathRecipient_delete(recipient);
}

// Two lookups give one binder; so does the service reaching us through a relay first.
TEST_F(TransportThirdParty, OneObjectIsOneBinderHoweverItIsLookedUp) {
    auto owner = startPeer(name);
    ::ndk::SpAIBinder first(AServiceManager_checkService(name.c_str()));
    ::ndk::SpAIBinder second(AServiceManager_checkService(name.c_str()));
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(first.get(), second.get());
    auto middle = startPeer(name + "-b");
    EXPECT_EQ(fetch(relayOf(name + "-b").get(), name).get(), first.get());
    // The owner's second service is reached over the same connection, so the owner's object
    // that comes back through it directly is the same binder too.
    EXPECT_EQ(fetch(relayOf(name).get(), name).get(), first.get());
}

// Our own service, looked up or coming back through another process, is the object itself.
TEST_F(TransportThirdParty, OurOwnServiceComesBackAsTheObjectItself) {
    auto service = ::ndk::SharedRefBase::make<RecordingService>();
    ASSERT_EQ(AServiceManager_addService(service->asBinder().get(), name.c_str()), EX_NONE);
    ::ndk::SpAIBinder found(AServiceManager_checkService(name.c_str()));
    EXPECT_EQ(found.get(), service->asBinder().get());
    EXPECT_FALSE(AIBinder_isRemote(found.get()));
    auto middle = startPeer(name + "-b");
    EXPECT_EQ(fetch(relayOf(name + "-b").get(), name).get(), service->asBinder().get());
}

// A holder that gives the object up in a reply lets go of it before the taker has reached the
// owner: the object lives on for the taker all the same, without the holder.
TEST_F(TransportThirdParty, AnObjectGivenUpInAReplyLivesOnForTheTaker) {
    auto giver = startPeer(name + "-giver");
    auto taker = startPeer(name + "-taker");
    ::ndk::SpAIBinder giverRelay = relayOf(name + "-giver");
    ::ndk::SpAIBinder takerRelay = relayOf(name + "-taker");
    std::weak_ptr<RecordingService> watched;
    {
        auto object = ::ndk::SharedRefBase::make<RecordingService>();
        object->setAnswer(IZqFactoryInterface::TRANSACTION_getDeviceInfo,
                          {IFacIntStr{1, "held"}, nullptr, nullptr});
        watched = object;
        ASSERT_EQ(passOn(giverRelay.get(), object->asBinder().get(), {}), STATUS_OK);
    }
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    ASSERT_EQ(AIBinder_prepareTransaction(takerRelay.get(), request.getR()), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeData(request.get(), name + "-giver-relay"), STATUS_OK);
    ASSERT_EQ(AIBinder_transact(takerRelay.get(), kRelayTakeFrom, request.getR(), reply.getR(), 0),
              STATUS_OK);
    giver->killNow();
    ASSERT_TRUE(becomesTrue([&] { return !AIBinder_isAlive(giverRelay.get()); }));
    EXPECT_EQ(callKept(takerRelay.get()), 1);
    EXPECT_FALSE(watched.expired());
    // The questions the holders and the taker asked us about the object are answered and
    // hold no room in our transaction buffer.
    EXPECT_EQ(ABinderProcess_Host_getTransactionBufferBytesInUse(), 0u);
    taker->killNow();
    EXPECT_TRUE(becomesTrue([&] { return watched.expired(); }));
}

// An object of ours handed down a chain of holders lives while one of them holds it, and goes
// once none does (a moment later when the last had handed it on), whatever order they die in:
// three and four processes.
TEST_F(TransportThirdParty, AnObjectHandedOnLivesUntilItsLastHolderDies) {
    const std::vector<std::vector<size_t>> killOrders = {
        {0, 1}, {1, 0}, {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0},
    };
    for (size_t row = 0; row < killOrders.size(); ++row) {
        const std::vector<size_t>& order = killOrders[row];
        SCOPED_TRACE("kill order " + ::testing::PrintToString(order));
        std::vector<std::string> names;
        std::vector<std::unique_ptr<Peer>> holders;
        std::vector<::ndk::SpAIBinder> relays;
        for (size_t i = 0; i < order.size(); ++i) {
            names.push_back(name + "-" + std::to_string(row) + "-" + std::to_string(i));
            holders.push_back(startPeer(names.back()));
            relays.push_back(relayOf(names.back()));
        }
        std::weak_ptr<RecordingService> watched;
        {
            auto object = ::ndk::SharedRefBase::make<RecordingService>();
            object->setAnswer(IZqFactoryInterface::TRANSACTION_getDeviceInfo,
                              {IFacIntStr{1, "held"}, nullptr, nullptr});
            watched = object;
            std::vector<std::string> rest;
            for (size_t i = 1; i < names.size(); ++i) rest.push_back(names[i] + "-relay");
            ASSERT_EQ(passOn(relays[0].get(), object->asBinder().get(), rest), STATUS_OK);
        }
        std::vector<bool> alive(order.size(), true);
        for (size_t step = 0; step < order.size(); ++step) {
            const size_t killed = order[step];
            holders[killed]->killNow();
            alive[killed] = false;
            ASSERT_TRUE(becomesTrue([&] { return !AIBinder_isAlive(relays[killed].get()); }));
            if (step + 1 == order.size()) {
                EXPECT_TRUE(becomesTrue([&] { return watched.expired(); }));
                break;
            }
            for (size_t i = 0; i < order.size(); ++i) {
                if (alive[i]) {
                    EXPECT_EQ(callKept(relays[i].get()), 1) << "holder " << i;
                }
            }
            EXPECT_FALSE(watched.expired());
        }
    }
}

// The middle holder lends its hold only until the third holds our object from us: once both let
// go, the object goes, with every connection still up. The third reaches us at our endpoint for
// it, or holds what it reached before.
TEST_F(TransportThirdParty, TheMiddleHolderGivesItsHoldBackOnceTheThirdHoldsTheObject) {
    for (const bool heldAlready : {false, true}) {
        SCOPED_TRACE(heldAlready ? "held by the third already" : "reached at our endpoint");
        const std::string suffix = heldAlready ? "-held" : "-reached";
        auto middle = startPeer(name + suffix + "-b");
        auto third = startPeer(name + suffix + "-c");
        const ::ndk::SpAIBinder middleRelay = relayOf(name + suffix + "-b");
        const ::ndk::SpAIBinder thirdRelay = relayOf(name + suffix + "-c");
        std::weak_ptr<RecordingService> watched;
        {
            auto object = ::ndk::SharedRefBase::make<RecordingService>();
            object->setAnswer(IZqFactoryInterface::TRANSACTION_getDeviceInfo,
                              {IFacIntStr{1, "held"}, nullptr, nullptr});
            watched = object;
            for (int times = heldAlready ? 2 : 1; times > 0; --times) {
                ASSERT_EQ(passOn(middleRelay.get(), object->asBinder().get(),
                                 {name + suffix + "-c-relay"}),
                          STATUS_OK);
            }
        }
        EXPECT_EQ(callKept(thirdRelay.get()), heldAlready ? 2 : 1);
        ASSERT_EQ(dropAll(middleRelay.get()), STATUS_OK);
        ASSERT_EQ(dropAll(thirdRelay.get()), STATUS_OK);
        EXPECT_TRUE(becomesTrue([&] { return watched.expired(); }));
    }
}

// A call on a thread of its own, so that a test can stop waiting for it should it hang.
struct BackgroundCall {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    binder_status_t status = STATUS_UNKNOWN_ERROR;
    ::ndk::SpAIBinder binder;

    bool answersWithin(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, bound, [&] { return finished; });
    }
};

std::shared_ptr<BackgroundCall> inBackground(
    std::function<binder_status_t(::ndk::SpAIBinder*)> call) {
    auto state = std::make_shared<BackgroundCall>();
    std::thread([state, call = std::move(call)] {
        ::ndk::SpAIBinder binder;
        const binder_status_t status = call(&binder);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->status = status;
            state->binder = binder;
            state->finished = true;
        }
        state->done.notify_all();
    }).detach();
    return state;
}

// Asks the relay with `code` and string arguments; the binder it answers, if any, in `found`.
binder_status_t askRelay(const ::ndk::SpAIBinder& relay, transaction_code_t code,
                         const std::vector<std::string>& arguments, ::ndk::SpAIBinder* found) {
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(relay.get(), request.getR());
    for (const std::string& argument : arguments) {
        if (status == STATUS_OK) status = ndk::AParcel_writeData(request.get(), argument);
    }
    if (status == STATUS_OK) {
        status = AIBinder_transact(relay.get(), code, request.getR(), reply.getR(), 0);
    }
    if (status == STATUS_OK && code != kRelayOpenDescriptors) {
        status = AParcel_readStrongBinder(reply.get(), found->getR());
    }
    return status;
}

constexpr auto kHangBound = std::chrono::seconds(30);

// A and B hand us each other's object at the same moment, on two threads, each thread reading
// the connection the other's owner answers on: both objects are reached.
TEST_F(TransportThirdParty, EachOthersObjectsAtOnceAreReached) {
    auto peerA = startPeer(name + "-a");
    auto peerB = startPeer(name + "-b");
    const ::ndk::SpAIBinder relayA = relayOf(name + "-a");
    const ::ndk::SpAIBinder relayB = relayOf(name + "-b");
    TemporaryFolder gates("zq-gate");
    // Dropped after each round, the objects are reached anew in the next.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string gateA = gates.path() + "/a" + std::to_string(round);
        const std::string gateB = gates.path() + "/b" + std::to_string(round);
        ASSERT_EQ(mkfifo(gateA.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(gateB.c_str(), 0600), 0);
        auto fromA = inBackground([&, relayA](::ndk::SpAIBinder* found) {
            return askRelay(relayA, kRelayFetchWhenReleased, {name + "-b", gateA}, found);
        });
        auto fromB = inBackground([&, relayB](::ndk::SpAIBinder* found) {
            return askRelay(relayB, kRelayFetchWhenReleased, {name + "-a", gateB}, found);
        });
        // Each open returns once its relay waits at the gate; both are let go together.
        const int releaseA = open(gateA.c_str(), O_WRONLY | O_CLOEXEC);
        const int releaseB = open(gateB.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(releaseA, 0);
        ASSERT_GE(releaseB, 0);
        close(releaseA);
        close(releaseB);
        ASSERT_TRUE(fromA->answersWithin(kHangBound)) << "reaching B's object hung";
        ASSERT_TRUE(fromB->answersWithin(kHangBound)) << "reaching A's object hung";
        EXPECT_EQ(fromA->status, STATUS_OK);
        EXPECT_EQ(fromB->status, STATUS_OK);
        EXPECT_TRUE(AIBinder_isRemote(fromA->binder.get()));
        EXPECT_TRUE(AIBinder_isRemote(fromB->binder.get()));
        fromA->binder.set(nullptr);
        fromB->binder.set(nullptr);
    }
}

// An owner that accepts and never answers fails, after a while, the transaction that hands us
// its object; the connection that brought it serves other calls meanwhile.
// A process that is only a client of ours reads its connection to us only while it calls: its
// own service is asked for at its socket, not over that connection, where the question would
// wait for the client's next call.
TEST_F(TransportThirdParty, AClientsOwnServiceIsReachedThoughItDoesNotReadItsConnection) {
    auto service = ::ndk::SharedRefBase::make<RecordingService>();
    ASSERT_EQ(AServiceManager_addService(service->asBinder().get(), name.c_str()), EX_NONE);
    Peer client({"reach", name, name + "-client"});
    ASSERT_TRUE(client.waitForLine("reached"));
    auto lookup = inBackground([serviceName = name + "-client"](::ndk::SpAIBinder* binder) {
        binder->set(AServiceManager_checkService(serviceName.c_str()));
        return binder->get() != nullptr ? AIBinder_ping(binder->get()) : STATUS_NAME_NOT_FOUND;
    });
    ASSERT_TRUE(lookup->answersWithin(kHangBound)) << "the lookup waited on the client";
    EXPECT_EQ(lookup->status, STATUS_OK);
}

// The holder hands the object on one way and dies before the taker has reached the owner,
// which is stopped meanwhile: the owner learns of the holder's death before the taker comes for
// the object. It is still there for the taker, as on a device the object is the taker's from
// the moment the call reached it.
TEST_F(TransportThirdParty, AnObjectHandedOnByAHolderThatDiesReachesTheTaker) {
    auto owner = startPeer(name + "-owner");
    auto holder = startPeer(name + "-holder");
    auto taker = startPeer(name + "-taker");
    const ::ndk::SpAIBinder holderRelay = relayOf(name + "-holder");
    const ::ndk::SpAIBinder takerRelay = relayOf(name + "-taker");
    {
        ::ndk::SpAIBinder object;
        ASSERT_EQ(askRelay(relayOf(name + "-owner"), kRelayNewObject, {}, &object), STATUS_OK);
        ASSERT_EQ(hold(holderRelay.get(), object.get()), STATUS_OK);
    }
    ASSERT_TRUE(owner->stopNow());
    ::ndk::SpAIBinder none;
    const binder_status_t handedOn =
        askRelay(holderRelay, kRelayHandOnKeptOneway, {name + "-taker-relay"}, &none);
    holder->killNow();
    kill(owner->pid(), SIGCONT);
    ASSERT_EQ(handedOn, STATUS_OK);
    EXPECT_TRUE(becomesTrue([&] { return callKept(takerRelay.get()) == 1; }));
}

TEST_F(TransportThirdParty, AStoppedOwnerStallsNoConnection) {
    auto owner = startPeer(name + "-owner");
    auto holder = startPeer(name + "-holder");
    const ::ndk::SpAIBinder holderRelay = relayOf(name + "-holder");
    {
        ::ndk::SpAIBinder object(AServiceManager_checkService((name + "-owner").c_str()));
        ASSERT_NE(object.get(), nullptr);
        ASSERT_EQ(hold(holderRelay.get(), object.get()), STATUS_OK);
        ASSERT_EQ(hold(holderRelay.get(), object.get()), STATUS_OK);
    }
    // Held here no longer, the object must be reached at its owner when it comes back.
    const int64_t binders = AHost_getLiveCounts().binders;
    ASSERT_TRUE(owner->stopNow());
    auto givenBack = inBackground([relay = holderRelay](::ndk::SpAIBinder* found) {
        return askRelay(relay, kRelayGiveUpKept, {}, found);
    });
    auto other = inBackground([relay = holderRelay](::ndk::SpAIBinder* found) {
        return askRelay(relay, kRelayOpenDescriptors, {}, found);
    });
    const bool otherAnswered = other->answersWithin(kHangBound);
    const bool givenBackAnswered = givenBack->answersWithin(kHangBound);
    // The owner left that reach unanswered: the next one fails at once rather than keep
    // another thread waiting on it (well before the 5 s a reach may wait).
    auto again = inBackground([relay = holderRelay](::ndk::SpAIBinder* found) {
        return askRelay(relay, kRelayGiveUpKept, {}, found);
    });
    const bool againAnswered = givenBackAnswered && again->answersWithin(std::chrono::seconds(2));
    kill(owner->pid(), SIGCONT);
    ASSERT_TRUE(otherAnswered) << "the holder's connection stalled";
    EXPECT_EQ(other->status, STATUS_OK);
    ASSERT_TRUE(givenBackAnswered) << "reaching the stopped owner hung";
    EXPECT_EQ(givenBack->status, STATUS_DEAD_OBJECT);
    EXPECT_EQ(givenBack->binder.get(), nullptr);
    ASSERT_TRUE(againAnswered) << "a reach waited again on an owner that had not answered";
    EXPECT_EQ(again->status, STATUS_DEAD_OBJECT);
    // Continued, the owner answers the reach given up on: once that reach has ended the owner
    // is reached again, and the reach has let go of what it got.
    EXPECT_TRUE(becomesTrue([&] {
        ::ndk::SpAIBinder found;
        return askRelay(holderRelay, kRelayKeepService, {name + "-owner"}, &found) == STATUS_OK &&
               found.get() != nullptr;
    })) << "the owner still counts as stalled";
    EXPECT_TRUE(becomesTrue([&] { return AHost_getLiveCounts().binders == binders; }))
        << "the late reach kept its binder";
}

size_t threadCount() {
    size_t threads = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++threads;
    }
    return threads;
}

// Each time we are handed the owner's object we reach the owner at its endpoint, and the
// connection closes once we let go: the next reach makes a new one rather than take the closed
// one, and many reaches leave no descriptor, thread or connection behind.
TEST_F(TransportThirdParty, AnOwnerReachedAgainAndAgainLeavesNothingBehind) {
    auto owner = startPeer(name + "-owner");
    auto middle = startPeer(name + "-b");
    const ::ndk::SpAIBinder middleRelay = relayOf(name + "-b");
    const int64_t connections = AHost_getLiveCounts().connections;
    auto reachOnce = [&] {
        ::ndk::SpAIBinder object = fetch(middleRelay.get(), name + "-owner");
        EXPECT_NE(object.get(), nullptr);
        if (object.get() != nullptr) {
            EXPECT_EQ(AIBinder_ping(object.get()), STATUS_OK);
        }
        object.set(nullptr);
        EXPECT_TRUE(becomesTrue([&] { return AHost_getLiveCounts().connections == connections; }))
            << "the connection to the owner stayed open";
    };
    reachOnce();
    const size_t descriptors = openDescriptorCount();
    const size_t threads = threadCount();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        reachOnce();
    }
    EXPECT_TRUE(becomesTrue([&] { return openDescriptorCount() <= descriptors; }))
        << openDescriptorCount() << " descriptors open, " << descriptors << " before";
    EXPECT_TRUE(becomesTrue([&] { return threadCount() <= threads; }))
        << threadCount() << " threads, " << threads << " before";
}

// Records the numbered oneway calls it gets, and whether each brought a binder.
struct NumberedSink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, bool>> calls;

    static binder_status_t onTransact(AIBinder* binder, transaction_code_t, const AParcel* in,
                                      AParcel*) {
        auto* self = static_cast<NumberedSink*>(AIBinder_getUserData(binder));
        int32_t number = -1;
        ::ndk::SpAIBinder brought;
        binder_status_t status = AParcel_readInt32(in, &number);
        if (status == STATUS_OK) status = AParcel_readStrongBinder(in, brought.getR());
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.emplace_back(status == STATUS_OK ? number : -1, brought.get() != nullptr);
        self->changed.notify_all();
        return STATUS_OK;
    }

    ::ndk::SpAIBinder newBinder() {
        // The relay's descriptor, so that the relay in the peer may call it.
        static AIBinder_Class* clazz = AIBinder_Class_define(
            kRelayDescriptor, [](void* args) -> void* { return args; }, [](void*) {},
            &NumberedSink::onTransact);
        return ::ndk::SpAIBinder(AIBinder_new(clazz, this));
    }

    bool countReaches(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kHangBound, [&] { return calls.size() >= count; });
    }
};

// Oneway calls to one binder run in the order sent although every other one names an object
// whose owner must be reached first.
TEST_F(TransportThirdParty, OnewayCallsNamingAnOwnersObjectRunInOrder) {
    auto owner = startPeer(name + "-owner");
    auto holder = startPeer(name + "-holder");
    const ::ndk::SpAIBinder holderRelay = relayOf(name + "-holder");
    {
        ::ndk::SpAIBinder object(AServiceManager_checkService((name + "-owner").c_str()));
        ASSERT_NE(object.get(), nullptr);
        ASSERT_EQ(hold(holderRelay.get(), object.get()), STATUS_OK);
    }
    NumberedSink sink;
    const ::ndk::SpAIBinder sinkBinder = sink.newBinder();
    constexpr int32_t kCalls = 40;
    {
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        ASSERT_EQ(AIBinder_prepareTransaction(holderRelay.get(), request.getR()), STATUS_OK);
        ASSERT_EQ(AParcel_writeStrongBinder(request.get(), sinkBinder.get()), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(request.get(), kCalls), STATUS_OK);
        ASSERT_EQ(AIBinder_transact(holderRelay.get(), kRelaySendNumbered, request.getR(),
                                    reply.getR(), 0),
                  STATUS_OK);
    }
    ASSERT_TRUE(sink.countReaches(kCalls));
    std::lock_guard<std::mutex> lock(sink.mutex);
    for (int32_t number = 0; number < kCalls; ++number) {
        EXPECT_EQ(sink.calls[number], std::make_pair(number, number % 2 == 0)) << "call " << number;
    }
}

TEST_F(Transport, AServiceKilledDuringACallFailsEveryCallAtOnce) {
    auto peer = startService();
    ::ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
    auto factory = IZqFactoryInterface::fromBinder(binder);
    ASSERT_NE(factory, nullptr);

    static std::atomic<int> deaths{0};
    deaths = 0;
    AIBinder_DeathRecipient* recipient =
        AIBinder_DeathRecipient_new([](void* cookie) { deaths += *static_cast<int*>(cookie); });
    static int one = 1;
    ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient, &one), STATUS_OK);

    auto waiting = std::async(std::launch::async, [&] {
        int32_t result = 0;
        return factory->getMmiDeviceFeaturesCheckResult(kFeatureSleepLong, &result).getStatus();
    });
    ASSERT_TRUE(peer->waitForLine("sleeping"));
    peer->killNow();

    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the waiting call hung";
    EXPECT_EQ(waiting.get(), STATUS_DEAD_OBJECT);
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(AIBinder_isAlive(binder.get()));
    EXPECT_EQ(AIBinder_ping(binder.get()), STATUS_DEAD_OBJECT);
    IFacIntStr info;
    EXPECT_EQ(factory->getDeviceInfo(1, &info).getStatus(), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_linkToDeath(binder.get(), recipient, &one), STATUS_DEAD_OBJECT);
    AIBinder_DeathRecipient_delete(recipient);
}

// No call is under way, so only a binder thread waiting on the poll can notice. It notices
// because the socket hangs up, not by looking now and then: a thread wakes once or twice for the
// death (other connections of this process may stir meanwhile), where a look every few
// milliseconds would have woken one many times before the death was seen.
TEST_F(Transport, AnIdleClientLearnsOfTheDeathAtOnce) {
    auto peer = startService();
    ::ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
    auto factory = IZqFactoryInterface::fromBinder(binder);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(feature(*factory, kFeatureCallingPid), static_cast<int32_t>(getpid()));
    struct Notice {
        std::mutex mutex;
        std::condition_variable changed;
        int deaths = 0;
    };
    static Notice notice;
    notice.deaths = 0;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) {
        std::lock_guard<std::mutex> lock(notice.mutex);
        notice.deaths += 1;
        notice.changed.notify_all();
    });
    ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient, nullptr), STATUS_OK);

    const uint64_t wakeupsBefore = AHost_getPollWakeups();
    peer->killNow();
    {
        std::unique_lock<std::mutex> lock(notice.mutex);
        ASSERT_TRUE(notice.changed.wait_for(lock, 10s, [] { return notice.deaths > 0; }));
    }
    EXPECT_LE(AHost_getPollWakeups() - wakeupsBefore, 3u);
    EXPECT_EQ(notice.deaths, 1);
    EXPECT_FALSE(AIBinder_isAlive(binder.get()));
    AIBinder_DeathRecipient_delete(recipient);
}

// A caller with no death recipient and nothing handed out has no reader and no watch on its
// connection; it still sees the service gone without calling it, as a device would tell it.
TEST_F(Transport, APlainCallerSeesTheServiceDeadWithoutCallingIt) {
    auto peer = startService();
    ::ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
    ASSERT_EQ(AIBinder_ping(binder.get()), STATUS_OK);
    EXPECT_TRUE(AIBinder_isAlive(binder.get()));
    peer->killNow();
    EXPECT_FALSE(AIBinder_isAlive(binder.get()));
    EXPECT_EQ(AIBinder_ping(binder.get()), STATUS_DEAD_OBJECT);
}

TEST_F(Transport, AClientKilledDuringACallCostsTheServiceNothing) {
    auto peer = startService();
    auto factory = connect();
    const int32_t before = feature(*factory, kFeatureLiveObjects);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<Peer>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<Peer>(std::vector<std::string>{"block", name}));
        }
        // Killed while the service runs their calls.
        for (size_t i = 0; i < clients.size(); ++i) ASSERT_TRUE(peer->waitForLine("sleeping"));
        for (auto& client : clients) client->killNow();
    }
    // The service goes on serving, and once the cut-off calls end it holds nothing for them.
    IFacIntStr info;
    EXPECT_TRUE(callWithSamples<&IZqFactoryInterface::getDeviceInfo>(*factory, &info).isOk());
    int32_t after = before + 1;
    for (int i = 0; i < 300 && after != before; ++i) {
        std::this_thread::sleep_for(10ms);
        after = feature(*factory, kFeatureLiveObjects);
    }
    EXPECT_EQ(after, before);
}

// A service that can take no more connections closes a new one at once: its caller's first call
// fails, it does not wait. Once connections go, new ones are served again.
TEST_F(Transport, AServiceThatCannotTakeAConnectionRefusesItAtOnce) {
    const struct {
        const char* name;
        const char* variable;
        const char* value;
        bool refused;
    } limits[] = {
        {"past its cap of connections", "BINDER_HOST_MAX_CONNECTIONS", "3", true},
        {"out of file descriptors", "ZQ_PEER_MAX_FILES", "24", true},
        // Room for a few threads' stacks: a connection costs none, so every client is served.
        {"short of threads", "ZQ_PEER_SPARE_MIB", "48", false},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.name);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's runtime cannot start a thread in a process out of descriptors,
        // and reports the failed start as an error of its own.
        if (std::strcmp(limit.variable, "ZQ_PEER_MAX_FILES") == 0) continue;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer's shadow memory does not fit any limit on the address space.
        if (std::strcmp(limit.variable, "ZQ_PEER_SPARE_MIB") == 0) continue;
#endif
        name += "-x";
        setenv(limit.variable, limit.value, 1);
        auto peer = startService();
        unsetenv(limit.variable);
        // One connection per client process: each new one is another process.
        std::vector<std::unique_ptr<Peer>> held;
        bool refused = false;
        for (int i = 0; i < 40 && !refused; ++i) {
            auto client = std::make_unique<Peer>(std::vector<std::string>{"reach", name});
            if (client->waitForLine("reached")) {
                held.push_back(std::move(client));
                continue;
            }
            // It has exited unless it hangs: then the kill ends it.
            kill(client->pid(), SIGKILL);
            ASSERT_EQ(client->wait(), 4) << "a caller waits for a connection never served";
            refused = true;
        }
        EXPECT_EQ(refused, limit.refused);
        held.clear();
        EXPECT_TRUE(becomesTrue([&] {
            ::ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
            return binder.get() != nullptr && AIBinder_ping(binder.get()) == STATUS_OK;
        }));
    }
}

// A socket connected to `path`, or -1.
int connectToSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

enum class Answer { kAnswered, kRefused, kWaits };

std::ostream& operator<<(std::ostream& out, Answer answer) {
    switch (answer) {
        case Answer::kAnswered:
            return out << "answered";
        case Answer::kRefused:
            return out << "refused";
        case Answer::kWaits:
            return out << "waits";
    }
    return out;
}

// Sends a transaction with nothing in it to `handle` with `code`: whether a reply came, the
// socket was closed instead, or nothing came for ten seconds.
Answer answerOf(int fd, uint32_t handle, uint32_t code) {
    const std::vector<uint8_t> bytes = transactionFrame(1, handle, code, 0, {});
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        return Answer::kRefused;
    }
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    uint32_t header[2];
    ssize_t got = recv(fd, header, sizeof(header), MSG_WAITALL);
    // The service's first frame offers its transaction buffer: the answer comes after it.
    if (got == sizeof(header) && header[1] == kFrameHello) {
        uint32_t hello[2];
        got = recv(fd, hello, sizeof(hello), MSG_WAITALL) == sizeof(hello)
                  ? recv(fd, header, sizeof(header), MSG_WAITALL)
                  : 0;
    }
    if (got == sizeof(header)) return Answer::kAnswered;
    // Hanging up on bytes it never read shows as a reset rather than an end of stream.
    return got == 0 || (got < 0 && errno == ECONNRESET) ? Answer::kRefused : Answer::kWaits;
}

// The endpoint at which other processes reach a process's objects takes connections as a
// service's socket does: past the cap, or out of descriptors, it closes a new one at once, and
// once connections go it takes new ones again. Short of threads it takes them all: a connection
// costs none.
TEST_F(Transport, AProcessEndpointThatCannotTakeAConnectionRefusesItAtOnce) {
    constexpr uint32_t kObjectId = ('_' << 24) | ('O' << 16) | ('I' << 8) | 'D';
    constexpr uint32_t kPing = ('_' << 24) | ('P' << 16) | ('N' << 8) | 'G';
    const struct {
        const char* name;
        const char* variable;
        const char* value;
        Answer last;
    } limits[] = {
        {"past its cap of connections", "BINDER_HOST_MAX_CONNECTIONS", "3", Answer::kRefused},
        {"out of file descriptors", "ZQ_PEER_MAX_FILES", "24", Answer::kRefused},
        // Room for a few threads' stacks.
        {"short of threads", "ZQ_PEER_SPARE_MIB", "48", Answer::kAnswered},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.name);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's runtime cannot start a thread in a process out of descriptors,
        // and reports the failed start as an error of its own.
        if (std::strcmp(limit.variable, "ZQ_PEER_MAX_FILES") == 0) continue;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer's shadow memory does not fit any limit on the address space.
        if (std::strcmp(limit.variable, "ZQ_PEER_SPARE_MIB") == 0) continue;
#endif
        name += "-x";
        setenv(limit.variable, limit.value, 1);
        auto peer = startService();
        unsetenv(limit.variable);
        // Asked for its root's id, as a process about to hand the root on asks, the service
        // opens its endpoint.
        const int service = connectToSocket(socketPathOf(name));
        ASSERT_GE(service, 0);
        ASSERT_EQ(answerOf(service, 0, kObjectId), Answer::kAnswered);
        const std::string endpoint =
            runtimeFolder().path() + "/%processes/" + std::to_string(peer->pid());
        std::vector<int> held;
        Answer last = Answer::kAnswered;
        for (int i = 0; i < 40 && last == Answer::kAnswered; ++i) {
            const int fd = connectToSocket(endpoint);
            ASSERT_GE(fd, 0);
            // A connection to the endpoint has no root: the ping is answered, and fails.
            last = answerOf(fd, 0, kPing);
            held.push_back(fd);
        }
        EXPECT_EQ(last, limit.last) << "a caller waits for a connection never served";
        for (int fd : held) close(fd);
        EXPECT_TRUE(becomesTrue([&] {
            const int fd = connectToSocket(endpoint);
            const bool answered = fd >= 0 && answerOf(fd, 0, kPing) == Answer::kAnswered;
            if (fd >= 0) close(fd);
            return answered;
        }));
        close(service);
    }
}

TEST_F(Transport, AnOversizeRequestFailsOnTheSendingSide) {
    auto peer = startService();
    auto factory = connect();
    int32_t result = 0;
    const std::vector<uint8_t> tooLarge(2 * 1024 * 1024, 0x5a);
    EXPECT_EQ(factory->oeminfo_write(1, 2, tooLarge, &result).getStatus(),
              STATUS_FAILED_TRANSACTION);
    // Just under the limit travels, and the service answers it (refusing unexpected inputs).
    const std::vector<uint8_t> large(1000 * 1000, 0x5a);
    ::ndk::ScopedAStatus status = factory->oeminfo_write(1, 2, large, &result);
    EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT) << status.getDescription();
    EXPECT_EQ(feature(*factory, kFeatureCallingUid), static_cast<int32_t>(getuid()));
}

// Writes raw bytes to the service's socket and reports whether the service hung up.
bool serviceHangsUpOn(const std::string& socketPath, const std::vector<uint8_t>& bytes,
                      bool closeWriteSide) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (closeWriteSide) shutdown(fd, SHUT_WR);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // What the service sends first (it offers its transaction buffer) is read past.
    char buffer[64];
    ssize_t got = 0;
    while ((got = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
    }
    const int error = errno;
    close(fd);
    // Hanging up on bytes it never read shows as a reset rather than an end of stream.
    return got == 0 || (got < 0 && error == ECONNRESET);
}

std::vector<uint8_t> le32s(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    return bytes;
}

TEST_F(Transport, MalformedFramesCloseOnlyThatConnection) {
    auto peer = startService();
    auto factory = connect();
    const std::string socketPath = socketPathOf(name);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool closeWriteSide;
    } cases[] = {
        {"garbage", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, false},
        {"a body of 2 GiB", le32s({0x7fffffff, 1}), false},
        {"an unknown frame type", le32s({4, 99, 0}), false},
        {"a frame cut short", le32s({64, 1, 0, 0}), true},
        {"an object outside the data",
         le32s({52, 1, /*call*/ 1, 0, /*chained to*/ 0, 0, /*handle*/ 0, /*code*/ 1,
                /*flags*/ 0, /*data*/ 4, 0, /*objects*/ 1, /*offset*/ 8, /*kind*/ 1,
                /*handle*/ 5}),
         false},
        {"a release of a handle never given", le32s({8, 3, 77, 1}), false},
        {"a reply to no call", le32s({20, 2, 9, 0, 0, 0, 0}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(serviceHangsUpOn(socketPath, c.bytes, c.closeWriteSide));
        // Everyone else is still served.
        EXPECT_EQ(feature(*factory, kFeatureCallingPid), static_cast<int32_t>(getpid()));
    }
}

// The status of the reply to `callId` on a raw connection, skipping the releases sent before
// it; 1 when the connection ended or nothing came.
int32_t replyStatus(int fd, uint32_t callId) {
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    for (;;) {
        uint32_t header[2];
        if (recv(fd, header, sizeof(header), MSG_WAITALL) != sizeof(header)) return 1;
        std::vector<uint8_t> body(header[0]);
        if (!body.empty() &&
            recv(fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) {
            return 1;
        }
        uint32_t id = 0;
        int32_t status = 0;
        if (header[1] != 2 || body.size() < 12) continue;
        std::memcpy(&id, body.data(), 4);
        std::memcpy(&status, body.data() + 8, 4);
        if (id == callId) return status;
    }
}

// A reference to a third process's object names an owner and an id: one that names nothing
// reachable fails that transaction alone, and the peer cannot reach an object by guessing.
TEST_F(Transport, AReferenceToNothingReachableFailsOnlyItsTransaction) {
    auto peer = startService();
    // Looked up, the service's root has an id: one a guess must not find.
    auto factory = connect();
    const uint32_t servicePid = static_cast<uint32_t>(peer->pid());
    const struct {
        const char* name;
        uint32_t ownerPid;
        uint64_t objectId;
    } cases[] = {
        {"a guessed id of the service's own", servicePid, 1},
        {"an id no process gave", servicePid, 0x123456789abcdefULL},
        {"a process with no endpoint", 1, 1},
        {"no process at all", 0, 1},
        {"a pid out of range", 0xffffffffU, 1},
    };
    const std::string socketPath = socketPathOf(name);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    constexpr uint32_t kPing = ('_' << 24) | ('P' << 16) | ('N' << 8) | 'G';
    uint32_t callId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> withReference =
            le32s({68, 1, ++callId, 0, /*chained to*/ 0, 0, /*handle*/ 0, kPing, /*flags*/ 0,
                   /*data*/ 8, 0, 0, /*objects*/ 1, /*offset*/ 0, /*owner binder*/ 4, /*lent*/ 5,
                   c.ownerPid, static_cast<uint32_t>(c.objectId),
                   static_cast<uint32_t>(c.objectId >> 32)});
        ASSERT_EQ(send(fd, withReference.data(), withReference.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(withReference.size()));
        EXPECT_EQ(replyStatus(fd, callId), STATUS_DEAD_OBJECT);
        // The connection serves on.
        const std::vector<uint8_t> ping =
            le32s({36, 1, ++callId, 0, 0, 0, /*handle*/ 0, kPing, 0, /*data*/ 0, /*objects*/ 0});
        ASSERT_EQ(send(fd, ping.data(), ping.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(ping.size()));
        EXPECT_EQ(replyStatus(fd, callId), STATUS_OK);
    }
    close(fd);
}

binder_status_t answerNothing(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

::ndk::SpAIBinder newLocalBinder() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Local", [](void*) -> void* { return nullptr; }, [](void*) {}, answerNothing);
    return ::ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
}

TEST_F(Transport, ANameIsNeverAPath) {
    runtimeFolder();
    ::ndk::SpAIBinder local = newLocalBinder();
    const std::string tooLong(128, 'n');
    const char* refused[] = {"",       "space name", "semi;colon",  "new\nline",    "star*",
                             "tilde~", "per%cent",   "back\\slash", tooLong.c_str()};
    for (const char* bad : refused) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(AServiceManager_addService(local.get(), bad), EX_ILLEGAL_ARGUMENT);
        EXPECT_EQ(AServiceManager_checkService(bad), nullptr);
    }
    // What a device takes is a name, however much it looks like a path: it is served inside the
    // folder and nowhere else.
    const std::string escaped =
        "../" + std::filesystem::path(runtimeFolder().path()).filename().string() + "-escaped";
    for (const std::string& pathLike : {std::string(".."), std::string("."), escaped,
                                        std::string("/tmp/escaped"), std::string("a//b/")}) {
        SCOPED_TRACE(pathLike);
        ASSERT_EQ(AServiceManager_addService(local.get(), pathLike.c_str()), EX_NONE);
        ::ndk::SpAIBinder found(AServiceManager_checkService(pathLike.c_str()));
        EXPECT_NE(found.get(), nullptr);
        EXPECT_EQ(socketPathOf(pathLike).rfind(runtimeFolder().path() + "/", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(runtimeFolder().path() + "/" + escaped));
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped"));

    // Device-style names, with an instance after a slash, are names like any other.
    const std::string deviceName = IZqFactoryInterface::descriptor + ("/default" + run);
    ASSERT_EQ(AServiceManager_addService(local.get(), deviceName.c_str()), EX_NONE);
    ::ndk::SpAIBinder found(AServiceManager_checkService(deviceName.c_str()));
    EXPECT_NE(found.get(), nullptr);
    EXPECT_EQ(AIBinder_ping(found.get()), STATUS_OK);
}

// Publishing holds the service: its caller may let go of its only reference at once.
TEST_F(Transport, APublishedServiceLivesOnWithoutItsCallersReference) {
    AIBinder* service =
        AIBinder_new(relayClass([](AIBinder*, transaction_code_t, const AParcel*,
                                   AParcel*) -> binder_status_t { return STATUS_OK; }),
                     nullptr);
    ASSERT_EQ(AServiceManager_addService(service, name.c_str()), EX_NONE);
    AIBinder_decStrong(service);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        Peer client({"reach", name});
        EXPECT_TRUE(client.waitForLine("reached"));
    }
}

TEST_F(Transport, TheFolderAndSocketsAreOwnerOnly) {
    auto peer = startService();
    struct stat info {};
    ASSERT_EQ(stat(runtimeFolder().path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(socketPathOf(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(Transport, ALiveServiceKeepsItsNameAndADeadOneGivesItUp) {
    auto peer = startService();
    ::ndk::SpAIBinder local = newLocalBinder();
    EXPECT_EQ(AServiceManager_addService(local.get(), name.c_str()), EX_ILLEGAL_STATE);
    Peer second({"serve", name});
    EXPECT_FALSE(second.waitForLine("ready"));
    EXPECT_EQ(second.wait(), 3);

    peer->killNow();
    // The dead service's socket is still there, and is replaced.
    EXPECT_TRUE(std::filesystem::exists(socketPathOf(name)));
    EXPECT_EQ(AServiceManager_addService(local.get(), name.c_str()), EX_NONE);
    ::ndk::SpAIBinder found(AServiceManager_checkService(name.c_str()));
    ASSERT_NE(found.get(), nullptr);
    EXPECT_EQ(AIBinder_ping(found.get()), STATUS_OK);
}

TEST_F(Transport, WaitForServiceReturnsOnceTheServiceAppears) {
    EXPECT_EQ(AServiceManager_checkService(name.c_str()), nullptr);
    std::atomic<pid_t> waiter{0};
    auto found = std::async(std::launch::async, [&] {
        waiter = currentThreadId();
        return ::ndk::SpAIBinder(AServiceManager_waitForService(name.c_str()));
    });
    while (waiter.load() == 0) std::this_thread::yield();
    // Waiting, not returned empty-handed.
    EXPECT_TRUE(waitUntilAsleep(waiter.load()));
    EXPECT_EQ(found.wait_for(0s), std::future_status::timeout);
    auto peer = startService();
    ASSERT_EQ(found.wait_for(5s), std::future_status::ready);
    EXPECT_NE(found.get().get(), nullptr);
}

}  // namespace
}  // namespace zq_test
