// A process serves as many calls at once as it has binder threads, counted as a device counts
// them, queues them while it has none, and refuses requests past its transaction buffer: the
// service is another process, whose calls wait at a gate the test opens a byte at a time.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>

#include "pools/PoolProtocol.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

namespace zq_test {
namespace {

struct Answer {
    binder_status_t status = STATUS_UNKNOWN_ERROR;
    int32_t order = 0;
    int32_t most = 0;
};

AIBinder_Class* poolClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        kPoolDescriptor, [](void*) -> void* { return nullptr; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_UNKNOWN_TRANSACTION;
        });
    return clazz;
}

struct PoolShape {
    const char* name;
    const char* threads;  // the pool's maximum, "default", or "none" for a pool never started
    bool join;
};

class PoolService {
public:
    explicit PoolService(const PoolShape& shape, size_t bufferBytes = 0) : mFolder("zq-pool-") {
        setenv("BINDER_HOST_RUNTIME_DIR", mFolder.path().c_str(), 1);
        const std::string gate = mFolder.path() + "/gate";
        const std::string control = mFolder.path() + "/control";
        mkfifo(gate.c_str(), 0600);
        mkfifo(control.c_str(), 0600);
        static int runs = 0;
        mName = "pool-" + std::to_string(++runs);
        mProcess = std::make_unique<ChildProcess>(std::vector<std::string>{
            POOL_SERVICE_PATH, "serve", mName, gate, control, shape.threads, shape.join ? "1" : "0",
            std::to_string(bufferBytes)});
        mGate = open(gate.c_str(), O_RDWR | O_CLOEXEC);
        mControl = open(control.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_TRUE(mProcess->waitForLine("ready"));
        mBinder.set(AServiceManager_checkService(mName.c_str()));
        EXPECT_NE(mBinder.get(), nullptr);
        // Learning the binder's class is a call too: made once, before the service is busy, by
        // a service that has threads to answer it.
        if (std::strcmp(shape.threads, "none") != 0 || shape.join) {
            EXPECT_TRUE(AIBinder_associateClass(mBinder.get(), poolClass()));
        }
    }
    ~PoolService() {
        mProcess->killNow();
        close(mGate);
        close(mControl);
    }

    const std::string& name() const { return mName; }
    // The service's second object, looked up when first asked for.
    AIBinder* secondBinder() {
        if (mSecond.get() == nullptr) {
            mSecond.set(AServiceManager_checkService((mName + "-second").c_str()));
            EXPECT_NE(mSecond.get(), nullptr);
            EXPECT_TRUE(AIBinder_associateClass(mSecond.get(), poolClass()));
        }
        return mSecond.get();
    }
    AIBinder* binder() const { return mBinder.get(); }

    // Lets `count` held calls go.
    void letGo(int count) {
        const std::string bytes(static_cast<size_t>(count), 'g');
        EXPECT_EQ(write(mGate, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    struct Load {
        size_t bufferInUse = 0;
        int running = 0;
    };
    Load load() {
        command("in-use\n");
        const std::string line = mProcess->lineStartingWith("in-use ");
        Load load;
        std::sscanf(line.c_str(), "in-use %zu %d", &load.bufferInUse, &load.running);
        return load;
    }
    size_t bufferInUse() { return load().bufferInUse; }

    // When a wait for the service gives up: long enough for a sanitizer build on a busy machine
    // (a count of questions ran out in 7 s there), short of the test's own limit.
    static std::chrono::steady_clock::time_point giveUpAt() {
        return std::chrono::steady_clock::now() + std::chrono::seconds(60);
    }

    // Asks until `running` held calls run.
    bool waitForRunning(int running) {
        for (const auto end = giveUpAt(); std::chrono::steady_clock::now() < end;) {
            if (load().running >= running) return true;
            std::this_thread::yield();
        }
        return false;
    }

    // Asks until what requests hold of the service's buffer is as wanted: a request that was
    // sent counts once the service has read it.
    bool waitForBufferInUse(const std::function<bool(size_t)>& wanted) {
        for (const auto end = giveUpAt(); std::chrono::steady_clock::now() < end;) {
            if (wanted(bufferInUse())) return true;
            std::this_thread::yield();
        }
        return false;
    }
    bool waitForBufferInUse(size_t atLeast) {
        return waitForBufferInUse([atLeast](size_t inUse) { return inUse >= atLeast; });
    }

    // Stops the service's process, every thread of it, or lets it go on.
    bool stop() { return mProcess->stopNow(); }
    void resume() { kill(mProcess->pid(), SIGCONT); }

    // Whether the pool counted as started before and after, as "started BEFORE AFTER".
    std::string startPool() {
        command("start\n");
        return mProcess->lineStartingWith("started ");
    }

private:
    void command(const char* line) {
        EXPECT_EQ(write(mControl, line, strlen(line)), static_cast<ssize_t>(strlen(line)));
    }

    TemporaryFolder mFolder;
    std::string mName;
    std::unique_ptr<ChildProcess> mProcess;
    int mGate = -1;
    int mControl = -1;
    ::ndk::SpAIBinder mBinder;
    ::ndk::SpAIBinder mSecond;
};

Answer call(AIBinder* binder, transaction_code_t code, size_t payload, binder_flags_t flags = 0) {
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    Answer answer;
    if (!AIBinder_associateClass(binder, poolClass())) return answer;
    answer.status = AIBinder_prepareTransaction(binder, request.getR());
    if (answer.status == STATUS_OK && payload > 0) {
        const std::vector<int8_t> bytes(payload, 7);
        answer.status =
            AParcel_writeByteArray(request.get(), bytes.data(), static_cast<int32_t>(payload));
    }
    if (answer.status == STATUS_OK) {
        answer.status = AIBinder_transact(binder, code, request.getR(), reply.getR(), flags);
    }
    if (answer.status == STATUS_OK && (flags & FLAG_ONEWAY) == 0 && code == kHeldCall) {
        AParcel_readInt32(reply.get(), &answer.order);
        AParcel_readInt32(reply.get(), &answer.most);
    }
    return answer;
}

// Held calls of `payload` bytes from threads of this process, answered once the gate opens.
class HeldCalls {
public:
    HeldCalls(PoolService& service, int count, size_t payload)
        : mService(service), mAnswers(count) {
        AIBinder* binder = service.binder();
        for (int i = 0; i < count; ++i) {
            mThreads.emplace_back(
                [this, binder, i, payload] { mAnswers[i] = call(binder, kHeldCall, payload); });
        }
    }
    // A test that stopped half-way lets its calls go.
    ~HeldCalls() {
        if (mThreads.empty()) return;
        mService.letGo(static_cast<int>(mThreads.size()));
        for (std::thread& thread : mThreads) thread.join();
    }
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;

    const std::vector<Answer>& answers() {
        for (std::thread& thread : mThreads) thread.join();
        mThreads.clear();
        return mAnswers;
    }

private:
    PoolService& mService;
    std::vector<Answer> mAnswers;
    std::vector<std::thread> mThreads;
};

constexpr size_t kSmallPayload = 1000;

TEST(BinderThreadPool, AOneThreadServiceServesClientProcessesOneAtATimeInArrivalOrder) {
    PoolService service({"a maximum of 0, started", "0", false});
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{POOL_SERVICE_PATH, "call", service.name()}));
        ASSERT_TRUE(clients.back()->waitForLine("connected"));
    }
    size_t before = 0;
    for (const auto& client : clients) {
        kill(client->pid(), SIGUSR1);
        // Each client's call has reached the service before the next client calls.
        ASSERT_TRUE(service.waitForBufferInUse(before + kClientPayload));
        before = service.bufferInUse();
    }
    service.letGo(4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clients[i]->lineStartingWith("answered "),
                  "answered " + std::to_string(i + 1) + " 1");
    }
}

// The thread the start makes comes on top of the maximum, and each thread that joined on top of
// that; a maximum of 0 still serves.
TEST(BinderThreadPool, APoolServesAsManyCallsAtOnceAsADevicesPoolOfItsShape) {
    const struct {
        PoolShape shape;
        int threads;
        int calls;
    } cases[] = {
        {{"a maximum of 1, started", "1", false}, 2, 4},
        {{"a maximum of 0, the main thread joined, never started", "none", true}, 1, 3},
        {{"a maximum of 0, started", "0", false}, 1, 3},
        {{"a maximum of 1, started, the main thread joined", "1", true}, 3, 5},
        {{"a maximum of 3, started", "3", false}, 4, 6},
        {{"the default maximum, started", "default", false}, 16, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape.name);
        PoolService service(c.shape);
        const int calls = c.calls;
        HeldCalls held(service, calls, kSmallPayload);
        // Every call has reached the service, and as many as it has threads run.
        ASSERT_TRUE(service.waitForBufferInUse(static_cast<size_t>(calls) * kSmallPayload));
        ASSERT_TRUE(service.waitForRunning(c.threads));
        service.letGo(calls);
        int most = 0;
        for (const Answer& answer : held.answers()) {
            EXPECT_EQ(answer.status, STATUS_OK);
            most = std::max(most, answer.most);
        }
        EXPECT_EQ(most, c.threads);
    }
}

TEST(BinderThreadPool, AServiceWithNoPoolQueuesCallsUntilItStartsOne) {
    PoolService service({"no pool", "none", false});
    std::atomic<int> answered{0};
    std::vector<binder_status_t> statuses(3, STATUS_UNKNOWN_ERROR);
    std::vector<std::thread> pings;
    for (binder_status_t& status : statuses) {
        pings.emplace_back([&] {
            status = AIBinder_ping(service.binder());
            ++answered;
        });
    }
    // Taken in, not refused, and still not answered a round trip later: they wait for a thread.
    EXPECT_TRUE(service.waitForBufferInUse(3 * 8));
    EXPECT_GE(service.bufferInUse(), 3u * 8);
    EXPECT_EQ(answered.load(), 0);
    EXPECT_EQ(service.startPool(), "started 0 1");
    for (std::thread& ping : pings) ping.join();
    EXPECT_EQ(statuses, std::vector<binder_status_t>(3, STATUS_OK));
}

// A buffer of 64 KiB: oneway calls share 32 KiB of it.
constexpr size_t kBuffer = 64 * 1024;
constexpr size_t kLargePayload = 20000;
constexpr size_t kOnewayPayload = 10000;

TEST(TransactionBuffer, RequestsPastItFailAndItIsFreeAgainOnceTheyAreAnswered) {
    PoolService service({"four pool threads", "4", false}, kBuffer);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Three fit; with them held, a fourth does not, but a small one does.
        HeldCalls held(service, 3, kLargePayload);
        ASSERT_TRUE(service.waitForBufferInUse(3 * kLargePayload));
        EXPECT_EQ(call(service.binder(), kQuickCall, kLargePayload).status,
                  STATUS_FAILED_TRANSACTION);
        EXPECT_EQ(call(service.binder(), kQuickCall, kSmallPayload).status, STATUS_OK);
        service.letGo(3);
        for (const Answer& answer : held.answers()) EXPECT_EQ(answer.status, STATUS_OK);
        // Answered means freed.
        EXPECT_EQ(service.bufferInUse(), 0u);
    }
}

// By default the buffer is a device's, 1 MiB less 8 KiB: a request of 1 045 000 bytes never fits,
// and of two of 522 000 bytes at once only the first does.
TEST(TransactionBuffer, ByDefaultItHoldsWhatADevicesDoes) {
    PoolService service({"four pool threads", "4", false});
    EXPECT_EQ(call(service.binder(), kQuickCall, 1045000).status, STATUS_FAILED_TRANSACTION);
    EXPECT_EQ(call(service.binder(), kQuickCall, 1030000).status, STATUS_OK);
    HeldCalls held(service, 1, 522000);
    ASSERT_TRUE(service.waitForBufferInUse(522000));
    EXPECT_EQ(call(service.binder(), kQuickCall, 522000).status, STATUS_FAILED_TRANSACTION);
    EXPECT_EQ(call(service.binder(), kQuickCall, 510000).status, STATUS_OK);
    service.letGo(1);
    for (const Answer& answer : held.answers()) EXPECT_EQ(answer.status, STATUS_OK);
}

TEST(TransactionBuffer, OnewayCallsHaveHalfOfIt) {
    PoolService service({"four pool threads", "4", false}, kBuffer);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The first runs and waits at the gate, the next two wait behind it: a fourth is past
        // half the buffer, while a two-way call of the same size still fits.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(call(service.binder(), kHeldCall, kOnewayPayload, FLAG_ONEWAY).status,
                      STATUS_OK);
        }
        EXPECT_EQ(call(service.binder(), kHeldCall, kOnewayPayload, FLAG_ONEWAY).status,
                  STATUS_FAILED_TRANSACTION);
        EXPECT_EQ(call(service.binder(), kQuickCall, kOnewayPayload).status, STATUS_OK);
        service.letGo(3);
        // A oneway call holds its place until its handler has returned.
        ASSERT_TRUE(service.waitForBufferInUse([](size_t inUse) { return inUse == 0; }));
    }
}

// A oneway call is as good as queued once it holds its place in the receiver's buffer, as on a
// device: it returns whatever the receiver is doing, stopped included, and one that finds the
// oneway half full fails at once.
TEST(TransactionBuffer, OnewayCallsToAStoppedServiceReturnAtOnceUntilTheirHalfIsFull) {
    PoolService service({"four pool threads", "4", false}, kBuffer);
    ASSERT_TRUE(service.stop());
    auto calls = std::async(std::launch::async, [&] {
        std::vector<binder_status_t> statuses;
        for (int i = 0; i < 4; ++i) {
            statuses.push_back(
                call(service.binder(), kQuickCall, kOnewayPayload, FLAG_ONEWAY).status);
        }
        return statuses;
    });
    // Were a call to wait for the receiver, none would return while it is stopped.
    const bool returned = calls.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    service.resume();
    ASSERT_TRUE(returned);
    EXPECT_EQ(calls.get(), (std::vector<binder_status_t>{STATUS_OK, STATUS_OK, STATUS_OK,
                                                         STATUS_FAILED_TRANSACTION}));
    // Once it runs again it runs them, and their places are free again.
    ASSERT_TRUE(service.waitForBufferInUse([](size_t inUse) { return inUse == 0; }));
}

// Oneway calls to two objects of one process share its oneway half: the fourth fails whichever
// object it is for.
TEST(TransactionBuffer, OnewayCallsToTwoBindersShareTheirHalf) {
    PoolService service({"four pool threads", "4", false}, kBuffer);
    AIBinder* const targets[] = {service.binder(), service.secondBinder()};
    ASSERT_TRUE(service.stop());
    auto calls = std::async(std::launch::async, [&] {
        std::vector<binder_status_t> statuses;
        for (int i = 0; i < 4; ++i) {
            statuses.push_back(
                call(targets[i % 2], kQuickCall, kOnewayPayload, FLAG_ONEWAY).status);
        }
        return statuses;
    });
    const bool returned = calls.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    service.resume();
    ASSERT_TRUE(returned);
    EXPECT_EQ(calls.get(), (std::vector<binder_status_t>{STATUS_OK, STATUS_OK, STATUS_OK,
                                                         STATUS_FAILED_TRANSACTION}));
    ASSERT_TRUE(service.waitForBufferInUse([](size_t inUse) { return inUse == 0; }));
}

}  // namespace
}  // namespace zq_test
