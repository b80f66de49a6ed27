// The proxy's memory of the remote's version and hash: what fills it, what must not, and how
// concurrent queries share it. Transactions are counted on the remote binder, so an answer from
// the cache shows as no transaction at all.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/ParcelBytes.h"
#include "support/RecordingService.h"
#include "support/ScriptedRemote.h"
#include "support/ThreadState.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// A scripted answer is chosen by transaction code, so these two let a script tell a version query
// from a hash query, whose replies are laid out differently.
constexpr transaction_code_t kVersionCode = IZqFactoryInterface::TRANSACTION_getInterfaceVersion;
constexpr transaction_code_t kHashCode = IZqFactoryInterface::TRANSACTION_getInterfaceHash;

ParcelBytes okHeader() { return ParcelBytes().i32(EX_NONE); }

std::shared_ptr<IZqFactoryInterface> proxyFor(const ::ndk::SpAIBinder& remote) {
    std::shared_ptr<IZqFactoryInterface> proxy = IZqFactoryInterface::fromBinder(remote);
    EXPECT_NE(proxy, nullptr);
    // The cache belongs to the proxy, so a local object would make the transaction counts
    // meaningless. ASSERT cannot be used in a function that returns a value, which is why the
    // tests check the result for null again.
    EXPECT_TRUE(proxy != nullptr && proxy->isRemote());
    return proxy;
}

// Against a service built from this library.
class VersionCacheWithService : public ::testing::Test {
protected:
    void SetUp() override {
        service = ::ndk::SharedRefBase::make<RecordingService>();
        // Wrapping the service's binder in a remote one makes fromBinder build a proxy, although
        // the service lives in the same process.
        remote.set(AIBinder_Host_newRemote(service->asBinder().get()));
        ASSERT_NE(remote.get(), nullptr);
    }

    // The count belongs to the remote binder, so two proxies over the same remote add to the same
    // number.
    int64_t delivered() const { return AIBinder_Host_getTransactionCount(remote.get()); }

    std::shared_ptr<RecordingService> service;
    ::ndk::SpAIBinder remote;
};

TEST_F(VersionCacheWithService, FirstQueriesTransactLaterOnesAreAnsweredFromTheCache) {
    const auto proxy = proxyFor(remote);
    ASSERT_NE(proxy, nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A start value that no expected answer equals shows up a query that returns OK without
        // writing its output.
        int32_t version = -5;
        const ::ndk::ScopedAStatus versionStatus = proxy->getInterfaceVersion(&version);
        EXPECT_TRUE(versionStatus.isOk()) << versionStatus.getDescription();
        EXPECT_EQ(version, 1);
        std::string hash = "sentinel";
        const ::ndk::ScopedAStatus hashStatus = proxy->getInterfaceHash(&hash);
        EXPECT_TRUE(hashStatus.isOk()) << hashStatus.getDescription();
        EXPECT_EQ(hash, "3e7a09c4d1b58f26a0e4c97d13b6f8205a9c4e71");
        // Round 0 costs one transaction for the version and one for the hash, and rounds 1 and 2
        // add none, so the total is 2 after every round. It is an absolute count, so making the
        // proxy must not transact either.
        EXPECT_EQ(delivered(), 2);
    }
    // Both queries reached the service's binder, yet neither is recorded as a call of the service.
    EXPECT_EQ(service->callCount(), 0u);
}

TEST_F(VersionCacheWithService, EachProxyStartsWithAnEmptyCache) {
    const auto first = proxyFor(remote);
    const auto second = proxyFor(remote);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    int32_t version = 0;
    std::string hash;
    ASSERT_TRUE(first->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(first->getInterfaceHash(&hash).isOk());
    ASSERT_EQ(delivered(), 2);
    ASSERT_TRUE(second->getInterfaceVersion(&version).isOk());
    ASSERT_TRUE(second->getInterfaceHash(&hash).isOk());
    // The first proxy's two answers do not help the second, which asks for both again: 2 + 2.
    EXPECT_EQ(delivered(), 4);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hash, IZqFactoryInterface::hash);
}

TEST_F(VersionCacheWithService, RacingVersionQueriesAllGetTheVersion) {
    const auto proxy = proxyFor(remote);
    ASSERT_NE(proxy, nullptr);
    constexpr int kThreads = 8;
    constexpr int kQueries = 200;
    std::atomic<bool> go{false};
    // The threads count their failures here, and the test checks the sum once they are joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The threads spin until go is set, so that they start close together and several may find
        // the cache still empty.
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kQueries; ++i) {
                int32_t version = -5;
                if (!proxy->getInterfaceVersion(&version).isOk() || version != 1) ++wrong;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Threads that found the cache empty at once all asked; every later query found it filled.
    EXPECT_GE(delivered(), 1);
    // There are 8 x 200 = 1600 queries, but a thread's own first answer has filled the cache
    // before its second query, so no thread can transact twice.
    EXPECT_LE(delivered(), kThreads);
}

class VersionCache : public ::testing::Test {
protected:
    ScriptedRemote script;
};

TEST_F(VersionCache, OnlyAnAnswerOtherThanTheEmptyMarkerIsKept) {
    const struct {
        const char* name;
        int32_t version;
        // Three rounds cost one transaction when the answer is kept and three when it is not.
        bool kept;
    } versions[] = {
        {"1", 1, true},
        {"0", 0, true},
        {"INT32_MIN", INT32_MIN, true},
        {"-1 means nothing kept", -1, false},
    };
    for (const auto& c : versions) {
        SCOPED_TRACE(c.name);
        script.replyWith(okHeader().i32(c.version));
        // A new proxy for the row starts with an empty cache, so an answer kept in an earlier row
        // cannot leak into this one.
        const auto proxy = proxyFor(script.remote);
        ASSERT_NE(proxy, nullptr);
        // The remote is shared by the rows and its count runs on, so a row measures the
        // difference.
        const int64_t before = script.delivered();
        for (int round = 0; round < 3; ++round) {
            int32_t version = 12345;
            const ::ndk::ScopedAStatus status = proxy->getInterfaceVersion(&version);
            EXPECT_TRUE(status.isOk()) << status.getDescription();
            // An answer of -1 is still handed to the caller as a success; it just cannot be told
            // from an empty cache, so the next query asks again.
            EXPECT_EQ(version, c.version);
        }
        EXPECT_EQ(script.delivered() - before, c.kept ? 1 : 3);
    }
    const struct {
        const char* name;
        std::string hash;
        bool kept;
    } hashes[] = {
        {"a hash", "0123456789abcdef0123456789abcdef01234567", true},
        {"empty", "", true},
        {"starts like the marker", "-10", true},
        {"\"-1\" means nothing kept", "-1", false},
    };
    // The hash cache's marker is the whole string "-1". An empty hash and "-10" both differ from
    // it and are kept.
    for (const auto& c : hashes) {
        SCOPED_TRACE(c.name);
        script.replyWith(okHeader().str(c.hash));
        const auto proxy = proxyFor(script.remote);
        ASSERT_NE(proxy, nullptr);
        const int64_t before = script.delivered();
        for (int round = 0; round < 3; ++round) {
            std::string hash = "sentinel";
            const ::ndk::ScopedAStatus status = proxy->getInterfaceHash(&hash);
            EXPECT_TRUE(status.isOk()) << status.getDescription();
            EXPECT_EQ(hash, c.hash);
        }
        EXPECT_EQ(script.delivered() - before, c.kept ? 1 : 3);
    }
}

TEST_F(VersionCache, FailedQueryKeepsNothingAndIsAskedAgain) {
    const struct {
        const char* name;
        binder_status_t remoteFailure;
        ParcelBytes reply;
        binder_exception_t exception;
    } failures[] = {
        {"service-specific error", STATUS_OK,
         ParcelBytes().i32(EX_SERVICE_SPECIFIC).str("not yet").i32(3), EX_SERVICE_SPECIFIC},
        {"exception", STATUS_OK, ParcelBytes().i32(EX_UNSUPPORTED_OPERATION).str("").i32(0),
         EX_UNSUPPORTED_OPERATION},
        {"transport failure", STATUS_DEAD_OBJECT, ParcelBytes(), EX_TRANSACTION_FAILED},
        {"unknown code, no fallback", STATUS_UNKNOWN_TRANSACTION, ParcelBytes(),
         EX_TRANSACTION_FAILED},
        {"OK with no answer", STATUS_OK, okHeader(), EX_TRANSACTION_FAILED},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        const auto proxy = proxyFor(script.remote);
        ASSERT_NE(proxy, nullptr);
        if (c.remoteFailure != STATUS_OK) {
            script.failWith(c.remoteFailure);
        } else {
            script.replyWith(c.reply);
        }
        int32_t version = 12345;
        const ::ndk::ScopedAStatus versionStatus = proxy->getInterfaceVersion(&version);
        EXPECT_EQ(versionStatus.getExceptionCode(), c.exception) << versionStatus.getDescription();
        EXPECT_EQ(version, 12345);
        std::string hash = "sentinel";
        const ::ndk::ScopedAStatus hashStatus = proxy->getInterfaceHash(&hash);
        EXPECT_EQ(hashStatus.getExceptionCode(), c.exception) << hashStatus.getDescription();
        EXPECT_EQ(hash, "sentinel");

        // Once the remote answers, the next queries ask it again and keep its answer.
        script.answerWith([](transaction_code_t code, AParcel* out) {
            return ScriptedRemote::write(
                code == kVersionCode ? okHeader().i32(7) : okHeader().str("abc"), out);
        });
        const int64_t before = script.delivered();
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
            EXPECT_EQ(version, 7);
            EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
            EXPECT_EQ(hash, "abc");
        }
        EXPECT_EQ(script.delivered() - before, 2);
    }
}

// Opens once; every waiter then passes.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        // The flag changes under the mutex, so a waiter that has just seen it false cannot miss
        // the notification.
        mOpen = true;
        mChanged.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate covers spurious wakeups and a gate that was opened before the wait began.
        mChanged.wait(lock, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
};

TEST_F(VersionCache, HashQueryWaitsForOneInProgressAndThenUsesItsAnswer) {
    const auto proxy = proxyFor(script.remote);
    ASSERT_NE(proxy, nullptr);
    Gate entered;
    Gate release;
    std::atomic<int> hashTransactions{0};
    script.answerWith([&](transaction_code_t code, AParcel* out) {
        if (code == kHashCode) {
            ++hashTransactions;
            entered.open();
            release.wait();
        }
        return ScriptedRemote::write(okHeader().str("fedcba9876543210fedcba9876543210fedcba98"),
                                     out);
    });

    std::string firstHash;
    std::thread first([&] { EXPECT_TRUE(proxy->getInterfaceHash(&firstHash).isOk()); });
    entered.wait();
    std::atomic<pid_t> secondThread{0};
    std::atomic<bool> secondDone{false};
    std::string secondHash;
    std::thread second([&] {
        secondThread = currentThreadId();
        EXPECT_TRUE(proxy->getInterfaceHash(&secondHash).isOk());
        secondDone = true;
    });
    while (secondThread.load() == 0) std::this_thread::yield();
    // Held on the lock; without it the second query would have been sent before it stopped, to
    // wait for its reply.
    EXPECT_TRUE(waitUntilAsleep(secondThread.load()));
    EXPECT_FALSE(secondDone.load());
    EXPECT_EQ(script.delivered(), 1);
    release.open();
    first.join();
    second.join();

    EXPECT_EQ(firstHash, "fedcba9876543210fedcba9876543210fedcba98");
    EXPECT_EQ(secondHash, firstHash);
    EXPECT_EQ(hashTransactions.load(), 1);
    EXPECT_EQ(script.delivered(), 1);
}

}  // namespace
}  // namespace zq_test
