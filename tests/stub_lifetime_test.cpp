// The native stub's side of ownership: one live binder per object, the binder keeping the
// object alive (and not the other way round), calls in progress, and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/RecordingService.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// Long enough never to fire on a loaded machine, short enough that a fault fails the test
// instead of hanging it.
constexpr auto kTimeout = std::chrono::seconds(10);

// Tells the test when the object is gone, so that lifetime is observed, not assumed.
class TrackedService : public RecordingService {
public:
    explicit TrackedService(std::atomic<bool>* destroyed) : mDestroyed(destroyed) {}
    ~TrackedService() override { mDestroyed->store(true); }

private:
    std::atomic<bool>* const mDestroyed;
};

// Counts the binders the stub creates. The pause widens the window in which an unserialised
// asBinder would let a second caller create a second binder.
class CountingService : public RecordingService {
public:
    int createCount() const { return mCreates.load(); }

protected:
    ::ndk::SpAIBinder createBinder() override {
        mCreates.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return RecordingService::createBinder();
    }

private:
    std::atomic<int> mCreates{0};
};

// Opens once, for every waiter.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOpen = true;
        }
        mOpened.notify_all();
    }
    bool waitOpen() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mOpened.wait_for(lock, kTimeout, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mOpened;
    bool mOpen = false;
};

void expectServiceBinder(const ::ndk::SpAIBinder& binder) {
    ASSERT_NE(binder.get(), nullptr);
    EXPECT_FALSE(AIBinder_isRemote(binder.get()));
    EXPECT_TRUE(AIBinder_Host_isVintfStable(binder.get()));
    const AIBinder_Class* clazz = AIBinder_getClass(binder.get());
    ASSERT_NE(clazz, nullptr);
    EXPECT_STREQ(AIBinder_Class_getDescriptor(clazz),
                 "vendor.orvex.hardware.zqfactoryinterface.IZqFactoryInterface");
    EXPECT_NE(AIBinder_getUserData(binder.get()), nullptr);
}

// One real transaction on the binder: proves the object behind it still answers.
binder_status_t callGetManufactureMode(AIBinder* binder) {
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(binder, request.getR());
    if (status != STATUS_OK) return status;
    return AIBinder_transact(binder, IZqFactoryInterface::TRANSACTION_getManufactureMode,
                             request.getR(), reply.getR(), FLAG_PRIVATE_VENDOR);
}

TEST(StubLifetime, StubAnswersTheVersionQueriesItself) {
    const auto service = ::ndk::SharedRefBase::make<RecordingService>();
    int32_t version = 0;
    std::string hash;
    EXPECT_TRUE(service->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(service->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, "3e7a09c4d1b58f26a0e4c97d13b6f8205a9c4e71");
    EXPECT_FALSE(service->isRemote());
    EXPECT_EQ(service->callCount(), 0u);
}

TEST(StubLifetime, OneLiveBinderAtATimeAndANewOneOnceItIsGone) {
    const auto service = ::ndk::SharedRefBase::make<CountingService>();
    const int64_t bindersBefore = AHost_getLiveCounts().binders;

    ::ndk::SpAIBinder first = service->asBinder();
    ::ndk::SpAIBinder again = service->asBinder();
    expectServiceBinder(first);
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(service->createCount(), 1);
    // One binder, one user-data record.
    EXPECT_EQ(AIBinder_getUserData(again.get()), AIBinder_getUserData(first.get()));
    EXPECT_EQ(AHost_getLiveCounts().binders, bindersBefore + 1);
    ASSERT_EQ(callGetManufactureMode(first.get()), STATUS_OK);

    ::ndk::ScopedAIBinder_Weak firstWeak(AIBinder_Weak_new(first.get()));
    first.set(nullptr);
    again.set(nullptr);
    EXPECT_EQ(firstWeak.promote().get(), nullptr);
    EXPECT_EQ(AHost_getLiveCounts().binders, bindersBefore);

    // A fresh binder, not the old one revived: its address may be reused, its history not.
    ::ndk::SpAIBinder second = service->asBinder();
    expectServiceBinder(second);
    EXPECT_EQ(service->createCount(), 2);
    EXPECT_EQ(AIBinder_Host_getTransactionCount(second.get()), 0);
    EXPECT_EQ(AHost_getLiveCounts().binders, bindersBefore + 1);
    EXPECT_EQ(service->asBinder().get(), second.get());
    EXPECT_EQ(callGetManufactureMode(second.get()), STATUS_OK);
    EXPECT_EQ(service->callCount(), 2u);
}

TEST(StubLifetime, ObjectWithoutABinderIsDestroyedCleanly) {
    const AHost_LiveCounts before = AHost_getLiveCounts();
    std::atomic<bool> destroyed{false};
    auto service = ::ndk::SharedRefBase::make<TrackedService>(&destroyed);
    service.reset();
    EXPECT_TRUE(destroyed);
    const AHost_LiveCounts after = AHost_getLiveCounts();
    EXPECT_EQ(after.binders, before.binders);
    EXPECT_EQ(after.weakBinders, before.weakBinders);
}

TEST(StubLifetime, BinderKeepsTheObjectAliveAndNotTheOtherWayRound) {
    std::atomic<bool> destroyed{false};
    auto service = ::ndk::SharedRefBase::make<TrackedService>(&destroyed);
    ::ndk::SpAIBinder binder = service->asBinder();
    const IZqFactoryInterface* const object = service.get();
    service.reset();
    ASSERT_FALSE(destroyed);

    EXPECT_EQ(callGetManufactureMode(binder.get()), STATUS_OK);
    {
        const std::shared_ptr<IZqFactoryInterface> reached =
            IZqFactoryInterface::fromBinder(binder);
        EXPECT_EQ(reached.get(), object);
        int32_t mode = -1;
        EXPECT_TRUE(reached->getManufactureMode(&mode).isOk());
    }
    EXPECT_FALSE(destroyed);

    const AHost_LiveCounts before = AHost_getLiveCounts();
    binder.set(nullptr);
    EXPECT_TRUE(destroyed);
    const AHost_LiveCounts after = AHost_getLiveCounts();
    EXPECT_EQ(after.binders, before.binders - 1);
    // The weak reference the object kept to its binder went with it.
    EXPECT_EQ(after.weakBinders, before.weakBinders - 1);
}

TEST(StubLifetime, ObjectOutlivesACallInProgress) {
    std::atomic<bool> destroyed{false};
    auto service = ::ndk::SharedRefBase::make<TrackedService>(&destroyed);
    Gate entered;
    Gate released;
    std::atomic<bool> aliveAfterRelease{false};
    service->setOnCall([&](transaction_code_t) {
        entered.open();
        released.waitOpen();
        aliveAfterRelease = !destroyed;
    });
    service->setAnswer(IZqFactoryInterface::TRANSACTION_getDeviceInfo, [] {
        RecordingService::Answer answer;
        answer.result = IFacIntStr{42, "still here"};
        return answer;
    }());

    // The caller's proxy is left holding the only reference to the remote; the service keeps
    // nothing once the call is inside.
    std::shared_ptr<IZqFactoryInterface> client = IZqFactoryInterface::fromBinder(
        ::ndk::SpAIBinder(AIBinder_Host_newRemote(service->asBinder().get())));
    ASSERT_NE(client, nullptr);
    bool callOk = false;
    IFacIntStr received;
    std::thread caller([&callOk, &received, client = std::move(client)]() mutable {
        callOk = client->getDeviceInfo(8, &received).isOk();
        client.reset();
    });

    const bool wasEntered = entered.waitOpen();
    service.reset();
    const bool destroyedDuringCall = destroyed;
    released.open();
    caller.join();

    ASSERT_TRUE(wasEntered);
    EXPECT_FALSE(destroyedDuringCall);
    EXPECT_TRUE(aliveAfterRelease);
    EXPECT_TRUE(callOk);
    EXPECT_EQ(received, (IFacIntStr{42, "still here"}));
    // With the call over and the proxy gone, nothing holds the object any more.
    EXPECT_TRUE(destroyed);
}

TEST(StubLifetime, RacingAsBinderCallsGetOneBinder) {
    constexpr int kRounds = 50;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto service = ::ndk::SharedRefBase::make<CountingService>();
        const int64_t bindersBefore = AHost_getLiveCounts().binders;
        std::vector<::ndk::SpAIBinder> binders(kThreads);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (!go) std::this_thread::yield();
                binders[i] = service->asBinder();
            });
        }
        while (ready < kThreads) std::this_thread::yield();
        go = true;
        for (std::thread& thread : threads) thread.join();

        ASSERT_NE(binders[0].get(), nullptr);
        for (const ::ndk::SpAIBinder& binder : binders) EXPECT_EQ(binder.get(), binders[0].get());
        EXPECT_EQ(service->createCount(), 1);
        EXPECT_EQ(AHost_getLiveCounts().binders, bindersBefore + 1);
    }
}

TEST(StubLifetime, ConcurrentTransactionsReachTheImplementationTogether) {
    constexpr int kCalls = 4;
    const auto service = ::ndk::SharedRefBase::make<RecordingService>();
    // Each call waits inside the method until all of them are inside at once, which only
    // happens if nothing between binder thread and implementation serialises them.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int sawAllInside = 0;
    service->setOnCall([&](transaction_code_t) {
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        changed.notify_all();
        if (changed.wait_for(lock, kTimeout, [&] { return inside >= kCalls; })) ++sawAllInside;
    });

    ::ndk::SpAIBinder remote(AIBinder_Host_newRemote(service->asBinder().get()));
    const std::shared_ptr<IZqFactoryInterface> client = IZqFactoryInterface::fromBinder(remote);
    ASSERT_NE(client, nullptr);
    std::atomic<int> succeeded{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCalls; ++i) {
        callers.emplace_back([&, i] {
            IFacIntStr info;
            if (client->getDeviceInfo(i, &info).isOk()) succeeded.fetch_add(1);
        });
    }
    for (std::thread& caller : callers) caller.join();

    EXPECT_EQ(succeeded, kCalls);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(sawAllInside, kCalls);
}

TEST(StubLifetime, FromBinderOfTheServiceBinderIsTheObjectItself) {
    const auto service = ::ndk::SharedRefBase::make<RecordingService>();
    const ::ndk::SpAIBinder binder = service->asBinder();
    const std::shared_ptr<IZqFactoryInterface> local = IZqFactoryInterface::fromBinder(binder);
    EXPECT_EQ(local.get(), static_cast<IZqFactoryInterface*>(service.get()));
    EXPECT_FALSE(local->isRemote());

    // The same object seen through another process's handle is a proxy instead.
    const std::shared_ptr<IZqFactoryInterface> proxy =
        IZqFactoryInterface::fromBinder(::ndk::SpAIBinder(AIBinder_Host_newRemote(binder.get())));
    ASSERT_NE(proxy, nullptr);
    EXPECT_NE(proxy.get(), local.get());
    EXPECT_TRUE(proxy->isRemote());
}

}  // namespace
}  // namespace zq_test
