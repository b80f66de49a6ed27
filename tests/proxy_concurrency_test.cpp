// One proxy shared by many threads at once, against a service on binder threads: every reply
// reaches the call that asked for it, and a proxy outlives the reference dropped while calls on
// other copies of it are still under way.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/RecordingService.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// Answers that depend on the arguments, so a reply handed to the wrong call shows.
class EchoService : public RecordingService {
public:
    // Being static, it serves both ends: the service answers with it and callAndCheck works out
    // the expected answer with it, so the two need share no state.
    static IFacIntStr deviceInfoFor(int32_t item) { return {item, "item " + std::to_string(item)}; }
    static int32_t setResultFor(int32_t item, const std::string& value) {
        // Mixes both arguments into the answer: item 100005 with a five-character value gives
        // 100005 ^ 5 = 100000.
        return item ^ static_cast<int32_t>(value.size());
    }
    static IOemIntIntInt oemInfoFor(int32_t id) { return {id, -id, id / 2}; }
    static int32_t fmdResultFor(const FmdMsg& message) {
        return message.intValue1 + static_cast<int32_t>(message.events.size());
    }

    ::ndk::ScopedAStatus getDeviceInfo(int32_t item, IFacIntStr* result) override {
        ::ndk::ScopedAStatus status = RecordingService::getDeviceInfo(item, result);
        *result = deviceInfoFor(item);
        // The base runs first, because its bookkeeping is what callCount() reports; only the
        // result is then replaced, and the base's status goes back as it came.
        return status;
    }
    ::ndk::ScopedAStatus setDeviceInfo(int32_t item, const std::string& value,
                                       int32_t* result) override {
        ::ndk::ScopedAStatus status = RecordingService::setDeviceInfo(item, value, result);
        *result = setResultFor(item, value);
        return status;
    }
    ::ndk::ScopedAStatus oeminfo_getinfo(int32_t id, IOemIntIntInt* result) override {
        ::ndk::ScopedAStatus status = RecordingService::oeminfo_getinfo(id, result);
        *result = oemInfoFor(id);
        return status;
    }
    ::ndk::ScopedAStatus sendFmdData(const FmdMsg& message, int32_t* result) override {
        ::ndk::ScopedAStatus status = RecordingService::sendFmdData(message, result);
        *result = fmdResultFor(message);
        return status;
    }
};

class ProxyConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        service = ::ndk::SharedRefBase::make<EchoService>();
        // set() takes over the reference it is given and adds none. The temporary from asBinder()
        // lives to the end of the statement, long enough for the remote to be made from it.
        remote.set(AIBinder_Host_newRemote(service->asBinder().get()));
        proxy = IZqFactoryInterface::fromBinder(remote);
        ASSERT_NE(proxy, nullptr);
        // Service and test share a process, so a fromBinder that handed back the local object
        // would answer every call correctly without a single transaction.
        ASSERT_TRUE(proxy->isRemote());
    }

    // Members are destroyed from the last up: the proxy goes before the remote it holds, and the
    // service last.
    std::shared_ptr<EchoService> service;
    ::ndk::SpAIBinder remote;
    std::shared_ptr<IZqFactoryInterface> proxy;
};

// Runs one call of the rotation and says whether it came back OK with its own answer.
bool callAndCheck(IZqFactoryInterface& proxy, int thread, int call) {
    // Unique to each call as long as call stays below 100000: thread 3, call 42 is item 300042.
    const int32_t item = thread * 100000 + call;
    // Neighbouring threads at the same call number are in different methods: thread 2, call 4
    // gives 6 % 5 = 1, setDeviceInfo, while thread 3 is in oeminfo_getinfo.
    switch ((thread + call) % 5) {
        case 0: {
            IFacIntStr result;
            return proxy.getDeviceInfo(item, &result).isOk() &&
                   result == EchoService::deviceInfoFor(item);
        }
        case 1: {
            // Lengths run from 0 to 16, so the empty string is sent too.
            const std::string value(static_cast<size_t>(call % 17), 'v');
            int32_t result = 0;
            return proxy.setDeviceInfo(item, value, &result).isOk() &&
                   result == EchoService::setResultFor(item, value);
        }
        case 2: {
            IOemIntIntInt result;
            return proxy.oeminfo_getinfo(item, &result).isOk() &&
                   result == EchoService::oemInfoFor(item);
        }
        case 3: {
            FmdMsg message;
            message.intValue1 = item;
            message.events.resize(static_cast<size_t>(call % 3));
            int32_t result = 0;
            return proxy.sendFmdData(message, &result).isOk() &&
                   result == EchoService::fmdResultFor(message);
        }
        // EchoService does not override this method, so a test whose rotation gets here must first
        // set the answer to true.
        default: {
            bool result = false;
            return proxy.isFactoryVersion(&result).isOk() && result;
        }
    }
}

TEST_F(ProxyConcurrency, ManyThreadsOnOneProxyEachGetTheirOwnAnswers) {
    RecordingService::Answer isFactory;
    isFactory.result = true;
    service->setAnswer(IZqFactoryInterface::TRANSACTION_isFactoryVersion, isFactory);
    constexpr int kThreads = 8;
    constexpr int kCalls = 500;
    std::atomic<bool> go{false};
    // One element per thread and no resizing once they run, so the threads need no lock; the sums
    // are read only after the joins.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kCalls; ++i) {
                if (!callAndCheck(*proxy, t, i)) ++wrong[static_cast<size_t>(t)];
            }
        });
    }
    // Threads spin until this is set, so that early ones do not finish before the later ones
    // exist.
    go = true;
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
    }
    // 8 * 500 = 4000 on both counters: no call was lost, repeated or added by the setup.
    EXPECT_EQ(service->callCount(), static_cast<size_t>(kThreads * kCalls));
    EXPECT_EQ(AIBinder_Host_getTransactionCount(remote.get()), kThreads * kCalls);
}

TEST_F(ProxyConcurrency, DroppedReferenceLeavesCallsOnOtherCopiesRunning) {
    // With call 0, threads 0 to 3 get cases 0 to 3 of the rotation, so isFactoryVersion needs no
    // answer here.
    constexpr int kThreads = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int inService = 0;
    bool release = false;
    // Holds every call inside the service until the test's own reference is gone.
    service->setOnCall([&](transaction_code_t) {
        // Waiting gives the mutex up, which lets the other calls in; held throughout, it would
        // keep inService from ever reaching kThreads.
        std::unique_lock<std::mutex> lock(mutex);
        ++inService;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    // Counted while the proxy still holds its own reference, which the last check expects to be
    // gone.
    const int32_t remoteReferences = AIBinder_debugGetRefCount(remote.get());
    const std::weak_ptr<IZqFactoryInterface> watcher = proxy;

    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The copy is captured by value, so each thread owns a reference that the reset below
        // cannot touch.
        threads.emplace_back([&wrong, t, mine = proxy] {
            if (!callAndCheck(*mine, t, 0)) ++wrong[static_cast<size_t>(t)];
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // All four calls must be inside the service at once, so it needs at least that many
        // threads to serve them.
        changed.wait(lock, [&] { return inService == kThreads; });
    }
    proxy.reset();
    EXPECT_FALSE(watcher.expired());
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so no waiting call can miss it between testing the condition and
        // going to sleep.
        release = true;
        changed.notify_all();
    }
    // Joined before the checks, since each copy of the proxy dies with its thread's closure.
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
    }
    // The last copy went with its thread, and took the proxy's reference to the binder along.
    EXPECT_TRUE(watcher.expired());
    EXPECT_EQ(AIBinder_debugGetRefCount(remote.get()), remoteReferences - 1);
}

}  // namespace
}  // namespace zq_test
