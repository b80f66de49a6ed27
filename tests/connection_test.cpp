// One connection at a time, against a peer the test plays over a socketpair: every frame the
// platform gets is written by hand, one at a time, and what it sends back is checked.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host/test_support.h>
#include <binder_host/transaction_buffer.h>

#include "support/Descriptors.h"
#include "support/ParcelBytes.h"
#include "support/ScriptedPeer.h"
#include "support/WatchedBinder.h"

namespace zq_test {
namespace {

constexpr transaction_code_t packChars(char a, char b, char c, char d) {
    return (static_cast<transaction_code_t>(a) << 24) | (static_cast<transaction_code_t>(b) << 16) |
           (static_cast<transaction_code_t>(c) << 8) | static_cast<transaction_code_t>(d);
}
constexpr transaction_code_t kInterfaceCode = packChars('_', 'N', 'T', 'F');
constexpr transaction_code_t kPingCode = packChars('_', 'P', 'N', 'G');
constexpr const char* kPeerDescriptor = "zq.test.ScriptedPeer";

binder_status_t refuseAll(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

AIBinder_Class* peerClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        kPeerDescriptor, [](void*) -> void* { return nullptr; }, [](void*) {}, refuseAll);
    return clazz;
}

// What a call made on a background thread came back with.
struct CallResult {
    binder_status_t status = STATUS_UNKNOWN_ERROR;
    ::ndk::ScopedAParcel reply;
    CallResult() = default;
    CallResult(const CallResult& other) : status(other.status) {
        // Only the first reader of a result takes the reply.
        reply.set(const_cast<CallResult&>(other).reply.release());
    }
    CallResult& operator=(const CallResult& other) {
        status = other.status;
        reply.set(const_cast<CallResult&>(other).reply.release());
        return *this;
    }
};

// A transaction to `binder` carrying `binders`, made as a proxy makes one.
CallResult callCarrying(AIBinder* binder, transaction_code_t code,
                        const std::vector<AIBinder*>& binders) {
    CallResult result;
    ::ndk::ScopedAParcel request;
    result.status = AIBinder_prepareTransaction(binder, request.getR());
    for (AIBinder* each : binders) {
        if (result.status == STATUS_OK) {
            result.status = AParcel_writeStrongBinder(request.get(), each);
        }
    }
    if (result.status == STATUS_OK) {
        result.status = AIBinder_transact(binder, code, request.getR(), result.reply.getR(), 0);
    }
    return result;
}

// A transaction to `binder` carrying each of `descriptors`.
CallResult callWithDescriptors(AIBinder* binder, transaction_code_t code,
                               const std::vector<int>& descriptors) {
    CallResult result;
    ::ndk::ScopedAParcel request;
    result.status = AIBinder_prepareTransaction(binder, request.getR());
    for (int fd : descriptors) {
        if (result.status == STATUS_OK) {
            result.status = AParcel_writeParcelFileDescriptor(request.get(), fd);
        }
    }
    if (result.status == STATUS_OK) {
        result.status = AIBinder_transact(binder, code, request.getR(), result.reply.getR(), 0);
    }
    return result;
}

class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        // This process serves the peer: its binder threads run the calls.
        ABinderProcess_startThreadPool();
        root = peer.connect();
        ASSERT_NE(root.get(), nullptr);
    }

    // A call whose reply comes in one write with a call to a handle this side never handed
    // out; the first `threadsRefused` threads the platform would start fail to.
    void expectFrameAfterReplyServed(int32_t threadsRefused) {
        associate();
        ::ndk::SpAIBinder binder = root;
        Background<CallResult> call([binder] { return callCarrying(binder.get(), 1, {}); });
        SeenFrame request;
        ASSERT_TRUE(peer.read(&request));
        AHost_setThreadStartFailures(threadsRefused);
        peer.write(joined({replyFrame(request.callId, STATUS_OK, {}),
                           transactionFrame(90, 3, kPingCode, 0, {})}));
        ASSERT_TRUE(call.finished());
        EXPECT_EQ(call.result().status, STATUS_OK);
        SeenFrame answer;
        const bool answered = peer.read(&answer);
        AHost_setThreadStartFailures(0);
        ASSERT_TRUE(answered) << "the frame after the reply was never read";
        EXPECT_EQ(answer.type, kFrameReply);
        EXPECT_EQ(answer.callId, 90u);
        EXPECT_EQ(answer.status, STATUS_DEAD_OBJECT);
    }

    // Answers the descriptor query that the first association makes.
    void associate() {
        ::ndk::SpAIBinder binder = root;
        Background<bool> associating(
            [binder] { return AIBinder_associateClass(binder.get(), peerClass()); });
        SeenFrame query;
        ASSERT_TRUE(peer.read(&query));
        ASSERT_EQ(query.code, kInterfaceCode);
        peer.write(replyFrame(query.callId, STATUS_OK, ParcelBytes().str(kPeerDescriptor).data()));
        ASSERT_TRUE(associating.finished());
        ASSERT_TRUE(associating.result());
    }

    ScriptedPeer peer;
    ::ndk::SpAIBinder root;
};

TEST_F(Connection, APeerThatDiesAtAnyStepOfACallFailsItAtOnce) {
    const std::function<void(ScriptedPeer&, const SeenFrame&)> close =
        [](ScriptedPeer& p, const SeenFrame&) { p.close(); };
    const struct {
        const char* name;
        bool readsRequest;
        bool hangsUpItself;
        std::function<void(ScriptedPeer&, const SeenFrame&)> act;
    } steps[] = {
        {"dies before reading the request", false, false, close},
        {"dies after reading the request", true, false, close},
        {"dies after half a reply header", true, false,
         [](ScriptedPeer& p, const SeenFrame& request) {
             const std::vector<uint8_t> reply = replyFrame(request.callId, STATUS_OK, {});
             p.write({reply.begin(), reply.begin() + 4});
             p.close();
         }},
        {"dies half-way through a reply's body", true, false,
         [](ScriptedPeer& p, const SeenFrame& request) {
             const std::vector<uint8_t> reply =
                 replyFrame(request.callId, STATUS_OK, ParcelBytes().str(kPeerDescriptor).data());
             p.write({reply.begin(), reply.end() - 5});
             p.close();
         }},
        {"answers with a header that declares a 4 GiB body", true, true,
         [](ScriptedPeer& p, const SeenFrame&) {
             p.write({0xff, 0xff, 0xff, 0xff, kFrameReply, 0, 0, 0});
         }},
        {"answers with garbage", true, true,
         [](ScriptedPeer& p, const SeenFrame&) {
             const std::string text = "HTTP/1.1 400 Bad Request\r\n\r\n";
             p.write({text.begin(), text.end()});
         }},
        {"answers another call", true, true,
         [](ScriptedPeer& p, const SeenFrame& request) {
             p.write(replyFrame(request.callId + 1, STATUS_OK, {}));
         }},
        {"answers with an object outside the reply's data", true, true,
         [](ScriptedPeer& p, const SeenFrame& request) {
             p.write(replyFrame(request.callId, STATUS_OK, {0, 0, 0, 0}, {{8, kSenderBinder, 1}}));
         }},
    };
    // The first call on a binder is the descriptor query of its association; a later one finds
    // the descriptor known.
    for (const bool firstCall : {true, false}) {
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.name) + (firstCall ? ", first call" : ", later call"));
            ScriptedPeer scripted;
            ::ndk::SpAIBinder binder = scripted.connect();
            ASSERT_NE(binder.get(), nullptr);
            if (!firstCall) {
                Background<bool> associating(
                    [binder] { return AIBinder_associateClass(binder.get(), peerClass()); });
                SeenFrame query;
                ASSERT_TRUE(scripted.read(&query));
                scripted.write(
                    replyFrame(query.callId, STATUS_OK, ParcelBytes().str(kPeerDescriptor).data()));
                ASSERT_TRUE(associating.finished());
            }
            DeathWatch deaths;
            ASSERT_EQ(deaths.linkTo(binder.get()), STATUS_OK);
            if (!step.readsRequest) step.act(scripted, SeenFrame());

            Background<binder_status_t> call([binder, firstCall]() -> binder_status_t {
                if (firstCall) {
                    return AIBinder_associateClass(binder.get(), peerClass()) ? STATUS_OK
                                                                              : STATUS_DEAD_OBJECT;
                }
                return AIBinder_ping(binder.get());
            });
            if (step.readsRequest) {
                SeenFrame request;
                ASSERT_TRUE(scripted.read(&request));
                EXPECT_EQ(request.code, firstCall ? kInterfaceCode : kPingCode);
                step.act(scripted, request);
            }
            ASSERT_TRUE(call.finished()) << "the call still waits";
            EXPECT_EQ(call.result(), STATUS_DEAD_OBJECT);
            EXPECT_TRUE(deaths.sawDeath());
            EXPECT_EQ(deaths.deaths(), 1);
            EXPECT_FALSE(AIBinder_isAlive(binder.get()));
            EXPECT_EQ(AIBinder_ping(binder.get()), STATUS_DEAD_OBJECT);
            if (step.hangsUpItself) {
                EXPECT_TRUE(scripted.seesHangUp());
            }
        }
    }
}

TEST_F(Connection, RepliesInAnyOrderReachTheirOwnCalls) {
    associate();
    ::ndk::SpAIBinder binder = root;
    Background<CallResult> first([binder] { return callCarrying(binder.get(), 1, {}); });
    SeenFrame one;
    ASSERT_TRUE(peer.read(&one));
    Background<CallResult> second([binder] { return callCarrying(binder.get(), 2, {}); });
    SeenFrame two;
    ASSERT_TRUE(peer.read(&two));
    // The first caller reads the socket; the second call's reply reaches it through the first.
    peer.write(replyFrame(two.callId, STATUS_OK,
                          ParcelBytes().i32(static_cast<int32_t>(two.code)).data()));
    ASSERT_TRUE(second.finished());
    peer.write(replyFrame(one.callId, STATUS_OK,
                          ParcelBytes().i32(static_cast<int32_t>(one.code)).data()));
    ASSERT_TRUE(first.finished());
    for (Background<CallResult>* call : {&first, &second}) {
        CallResult result = call->result();
        ASSERT_EQ(result.status, STATUS_OK);
        int32_t code = 0;
        ASSERT_EQ(AParcel_readInt32(result.reply.get(), &code), STATUS_OK);
        EXPECT_EQ(code, call == &first ? 1 : 2);
    }
}

// The caller that read its reply also read the peer's next frame with it: someone must read
// that frame from the buffer, for nothing more comes from the socket to wake a watcher.
TEST_F(Connection, BytesReadPastAReplyAreStillServed) { expectFrameAfterReplyServed(0); }

// ... even when no thread can be had for it at first: the watcher tries again, though nothing
// else in the process stirs.
TEST_F(Connection, BytesReadPastAReplyAreServedOnceAThreadCanBeHad) {
    expectFrameAfterReplyServed(1);
}

TEST_F(Connection, ABinderSentBackToItsOwnProcessIsTheObjectItself) {
    associate();
    WatchedBinder local;
    ::ndk::SpAIBinder binder = root;
    AIBinder* ours = local.binder.get();
    Background<CallResult> call([binder, ours] {
        // Ours, and the peer's own handle 0 handed back to it.
        return callCarrying(binder.get(), 1, {ours, binder.get()});
    });
    SeenFrame request;
    ASSERT_TRUE(peer.read(&request));
    ASSERT_EQ(request.objects.size(), 2u);
    EXPECT_EQ(request.objects[0].kind, kSenderBinder);
    EXPECT_EQ(request.objects[1].kind, kReceiverBinder);
    EXPECT_EQ(request.objects[1].handle, 0u);
    const uint32_t ourHandle = request.objects[0].handle;
    EXPECT_NE(ourHandle, 0u);
    // The reply hands ours back by the handle this side gave it.
    peer.write(replyFrame(request.callId, STATUS_OK, ParcelBytes().i32(1).i32(0).data(),
                          {{0, kReceiverBinder, ourHandle}}));
    ASSERT_TRUE(call.finished());
    CallResult result = call.result();
    ASSERT_EQ(result.status, STATUS_OK);
    ::ndk::SpAIBinder back;
    ASSERT_EQ(AParcel_readStrongBinder(result.reply.get(), back.getR()), STATUS_OK);
    EXPECT_EQ(back.get(), ours);
    EXPECT_FALSE(AIBinder_isRemote(back.get()));
}

TEST_F(Connection, APeerReleasingMoreHoldsThanItHasIsCutOff) {
    const struct {
        const char* name;
        uint32_t released;
        bool cutOff;
    } cases[] = {
        {"every hold it has", 1, false},
        {"one more than it has", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer scripted;
        ::ndk::SpAIBinder binder = scripted.connect();
        Background<bool> associating(
            [binder] { return AIBinder_associateClass(binder.get(), peerClass()); });
        SeenFrame query;
        ASSERT_TRUE(scripted.read(&query));
        scripted.write(
            replyFrame(query.callId, STATUS_OK, ParcelBytes().str(kPeerDescriptor).data()));
        ASSERT_TRUE(associating.finished());

        auto local = std::make_unique<WatchedBinder>();
        AIBinder* ours = local->binder.get();
        Background<CallResult> call(
            [binder, ours] { return callCarrying(binder.get(), 1, {ours}); });
        SeenFrame request;
        ASSERT_TRUE(scripted.read(&request));
        ASSERT_EQ(request.objects.size(), 1u);
        scripted.write(replyFrame(request.callId, STATUS_OK, {}));
        ASSERT_TRUE(call.finished());
        // Only the peer holds it now.
        local->binder.set(nullptr);
        EXPECT_FALSE(local->freedYet());

        scripted.write(releaseFrame(request.objects[0].handle, c.released));
        EXPECT_TRUE(local->freed());
        if (c.cutOff) {
            EXPECT_TRUE(scripted.seesHangUp());
            EXPECT_FALSE(AIBinder_isAlive(binder.get()));
        } else {
            Background<binder_status_t> ping([binder] { return AIBinder_ping(binder.get()); });
            SeenFrame pinged;
            ASSERT_TRUE(scripted.read(&pinged));
            EXPECT_EQ(pinged.code, kPingCode);
            scripted.write(replyFrame(pinged.callId, STATUS_OK, {}));
            ASSERT_TRUE(ping.finished());
            EXPECT_EQ(ping.result(), STATUS_OK);
        }
    }
}

TEST_F(Connection, AReplyForACallThatDoesNotExistIsCutOff) {
    associate();
    DeathWatch deaths;
    ASSERT_EQ(deaths.linkTo(root.get()), STATUS_OK);
    peer.write(replyFrame(77, STATUS_OK, {}));
    EXPECT_TRUE(peer.seesHangUp());
    EXPECT_TRUE(deaths.sawDeath());
    EXPECT_EQ(AIBinder_ping(root.get()), STATUS_DEAD_OBJECT);
}

// Says which thread served each transaction it got.
class ThreadRecorder {
public:
    ThreadRecorder() { binder.set(AIBinder_new(recorderClass(), this)); }
    std::vector<std::thread::id> servedOn() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads;
    }
    ::ndk::SpAIBinder binder;

private:
    static AIBinder_Class* recorderClass() {
        static AIBinder_Class* clazz = AIBinder_Class_define(
            "zq.test.ThreadRecorder", [](void* args) { return args; }, [](void*) {},
            [](AIBinder* self, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                auto* recorder = static_cast<ThreadRecorder*>(AIBinder_getUserData(self));
                std::lock_guard<std::mutex> lock(recorder->mMutex);
                recorder->mThreads.push_back(std::this_thread::get_id());
                return STATUS_OK;
            });
        return clazz;
    }
    std::mutex mMutex;
    std::vector<std::thread::id> mThreads;
};

TEST_F(Connection, ACallBackInTheChainOfAWaitingCallRunsOnItsThread) {
    associate();
    ThreadRecorder recorder;
    ::ndk::SpAIBinder binder = root;
    AIBinder* ours = recorder.binder.get();
    std::atomic<std::thread::id> caller{};
    Background<CallResult> call([binder, ours, &caller] {
        caller = std::this_thread::get_id();
        return callCarrying(binder.get(), 1, {ours});
    });
    SeenFrame request;
    ASSERT_TRUE(peer.read(&request));
    ASSERT_EQ(request.objects.size(), 1u);
    const uint32_t handle = request.objects[0].handle;
    // Served while the call waits: one named as its chain's, one naming no call of this side.
    const struct {
        const char* name;
        uint64_t chainedTo;
        bool onCallersThread;
    } callsBack[] = {
        {"chained to the waiting call", request.callId, true},
        {"chained to no call", request.callId + 100, false},
    };
    uint64_t id = 50;
    for (const auto& c : callsBack) {
        SCOPED_TRACE(c.name);
        // The request opens with the interface token, as every call to a class's code does.
        peer.write(transactionFrame(++id, handle, 1, 0,
                                    ParcelBytes().str("zq.test.ThreadRecorder").data(), {},
                                    c.chainedTo));
        SeenFrame answer;
        ASSERT_TRUE(peer.read(&answer));
        EXPECT_EQ(answer.callId, id);
        EXPECT_EQ(answer.status, STATUS_OK);
        const std::vector<std::thread::id> threads = recorder.servedOn();
        ASSERT_FALSE(threads.empty());
        EXPECT_EQ(threads.back() == caller.load(), c.onCallersThread);
    }
    peer.write(replyFrame(request.callId, STATUS_OK, {}));
    ASSERT_TRUE(call.finished());
    EXPECT_EQ(call.result().status, STATUS_OK);
}

// Holds each call until the test lets them go, in a gate of its own.
class HeldBinder {
public:
    HeldBinder() { binder.set(AIBinder_new(heldClass(), this)); }
    // A oneway handler may still be on its way out when the test ends: it lets them all go and
    // waits for each to leave, since they use this object.
    ~HeldBinder() {
        std::unique_lock<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mInside == 0; });
    }
    HeldBinder(const HeldBinder&) = delete;
    HeldBinder& operator=(const HeldBinder&) = delete;
    void letGo() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    // False when fewer than `count` calls were held after twenty seconds.
    bool waitUntilHolding(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(20),
                                 [this, count] { return mHolding >= count; });
    }
    ::ndk::SpAIBinder binder;

private:
    static AIBinder_Class* heldClass() {
        static AIBinder_Class* clazz = AIBinder_Class_define(
            "zq.test.Held", [](void* args) { return args; }, [](void*) {},
            [](AIBinder* self, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                auto* held = static_cast<HeldBinder*>(AIBinder_getUserData(self));
                std::unique_lock<std::mutex> lock(held->mMutex);
                ++held->mHolding;
                ++held->mInside;
                held->mChanged.notify_all();
                held->mChanged.wait(lock, [held] { return held->mOpen; });
                --held->mInside;
                held->mChanged.notify_all();
                return STATUS_OK;
            });
        return clazz;
    }
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
    size_t mHolding = 0;
    size_t mInside = 0;
};

// Transactions chained to a waiting call wait for that call's thread, and count against the
// bound of what a peer may have waiting as any others do: a peer that floods the chain with
// descriptors is cut off long before this process's descriptor table fills.
TEST_F(Connection, AFloodOfDescriptorsChainedToAWaitingCallIsCutOff) {
    associate();
    HeldBinder held;
    ::ndk::SpAIBinder binder = root;
    AIBinder* ours = held.binder.get();
    Background<CallResult> call([binder, ours] { return callCarrying(binder.get(), 1, {ours}); });
    SeenFrame request;
    ASSERT_TRUE(peer.read(&request));
    ASSERT_EQ(request.objects.size(), 1u);
    const uint32_t handle = request.objects[0].handle;
    const Pipe pipe = makePipe();
    const size_t before = openDescriptorCount();
    // Each frame carries as many descriptors as one can; the first holds the call's thread.
    const std::vector<uint8_t> token = ParcelBytes().str("zq.test.Held").data();
    std::vector<uint8_t> data = token;
    std::vector<WireObject> objects;
    for (uint32_t i = 0; i < 253; ++i) {
        objects.push_back({static_cast<uint32_t>(data.size()), kDescriptorObject, i});
        data.resize(data.size() + 8, 0);
    }
    const std::vector<int> descriptors(253, pipe.readEnd.get());
    std::thread flood([&] {
        for (uint64_t id = 1; id <= 85; ++id) {
            peer.write(transactionFrame(100 + id, handle, 1, 0, data, objects, request.callId),
                       descriptors);
        }
    });
    EXPECT_TRUE(peer.seesShutdownUnread());
    // Cut off with at most a few frames' descriptors taken in.
    EXPECT_LE(openDescriptorCount(), before + 3 * 253);
    held.letGo();
    flood.join();
    ASSERT_TRUE(call.finished());
    EXPECT_EQ(call.result().status, STATUS_DEAD_OBJECT);
}

// A process whose peers may hold 512 descriptors (half its limit of 1024), and requests that
// each carry 200 of them, followed by a ping that is answered once the request is read.
class DescriptorBudget : public ::testing::Test {
protected:
    static constexpr uint32_t kEach = 200;

    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mSaved), 0);
        if (mSaved.rlim_max < 1024) {
            GTEST_SKIP() << "a hard limit under 1024 descriptors";
        }
        const rlimit limited{1024, mSaved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);
        mLimited = true;
        ABinderProcess_startThreadPool();
    }
    void TearDown() override {
        if (mLimited) {
            EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &mSaved), 0);
        }
    }

    std::vector<uint8_t> request(binder_flags_t flags) const {
        std::vector<uint8_t> data = ParcelBytes().str("zq.test.Held").data();
        std::vector<WireObject> objects;
        for (uint32_t i = 0; i < kEach; ++i) {
            objects.push_back({static_cast<uint32_t>(data.size()), kDescriptorObject, i});
            data.resize(data.size() + 8, 0);
        }
        return joined({transactionFrame(1, 0, 1, flags, data, objects),
                       transactionFrame(2, 0, kPingCode, 0, {})});
    }
    // Both frames answered with STATUS_OK.
    static bool answered(ScriptedPeer& peer) {
        for (int i = 0; i < 2; ++i) {
            SeenFrame reply;
            if (!peer.read(&reply) || reply.status != STATUS_OK) return false;
        }
        return true;
    }

    const Pipe pipe = makePipe();
    const std::vector<int> descriptors = std::vector<int>(kEach, pipe.readEnd.get());

private:
    rlimit mSaved{};
    bool mLimited = false;
};

// The peers' descriptors this process holds are bounded in all, whichever connections they came
// by and however long their requests wait: past half the process's own limit, the connection
// whose descriptors would pass it is cut off, and the others are served as before.
TEST_F(DescriptorBudget, DescriptorsHeldInRequestsPastTheProcessBudgetCutThatConnectionOff) {
    HeldBinder held;
    // The frame after it is read before the request is answered: the request's descriptors are
    // no longer the socket's to count, but its own.
    const std::vector<uint8_t> twoWay = request(0);
    // Two requests of 200 each, held by their threads: well within one connection's bound.
    ScriptedPeer first;
    ScriptedPeer second;
    ScriptedPeer third;
    ASSERT_TRUE(first.serve(held.binder.get()));
    ASSERT_TRUE(second.serve(held.binder.get()));
    ASSERT_TRUE(third.serve(held.binder.get()));
    first.write(twoWay, descriptors);
    second.write(twoWay, descriptors);
    ASSERT_TRUE(held.waitUntilHolding(2));
    // 200 more would make 600.
    third.write(twoWay, descriptors);
    EXPECT_TRUE(third.seesShutdownUnread());
    held.letGo();
    EXPECT_TRUE(answered(first));
    EXPECT_TRUE(answered(second));
    // Served, their descriptors no longer count: a new request of 200 is served.
    ScriptedPeer later;
    ASSERT_TRUE(later.serve(held.binder.get()));
    later.write(twoWay, descriptors);
    EXPECT_TRUE(answered(later));
}

// A oneway request's descriptors count as long as the request waits in its binder's queue or
// runs: the second waits behind the first, held by its handler.
TEST_F(DescriptorBudget, DescriptorsHeldInOnewayRequestsPastTheProcessBudgetCutThatConnectionOff) {
    HeldBinder held;
    // Answered once queued; the ping after it is answered once read.
    const std::vector<uint8_t> oneway = request(FLAG_ONEWAY);
    ScriptedPeer first;
    ScriptedPeer second;
    ScriptedPeer third;
    ASSERT_TRUE(first.serve(held.binder.get()));
    ASSERT_TRUE(second.serve(held.binder.get()));
    ASSERT_TRUE(third.serve(held.binder.get()));
    first.write(oneway, descriptors);
    ASSERT_TRUE(held.waitUntilHolding(1));
    EXPECT_TRUE(answered(first));
    second.write(oneway, descriptors);
    EXPECT_TRUE(answered(second));
    // 200 more would make 600.
    third.write(oneway, descriptors);
    EXPECT_TRUE(third.seesShutdownUnread());
    held.letGo();
    // Run, their descriptors no longer count: a new request of 200 is taken.
    EXPECT_TRUE(held.waitUntilHolding(2));
    ScriptedPeer later;
    ASSERT_TRUE(later.serve(held.binder.get()));
    later.write(oneway, descriptors);
    EXPECT_TRUE(answered(later));
    // Answered once queued: it runs before the test ends.
    EXPECT_TRUE(held.waitUntilHolding(3));
}

// Answers every call with a reply of 256 KiB.
AIBinder* newLargeAnswerer() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Large", [](void*) -> void* { return nullptr; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel* reply) -> binder_status_t {
            // Never destroyed: binder threads may still answer the stalled peer's calls while
            // the process exits.
            static const auto* const large = new std::vector<int8_t>(256 * 1024, 0x11);
            return AParcel_writeByteArray(reply, large->data(),
                                          static_cast<int32_t>(large->size()));
        });
    return AIBinder_new(clazz, nullptr);
}

TEST(ServingConnection, AClientThatReadsNoRepliesIsCutOffAndCostsOthersNothing) {
    // This process serves the peer: its binder threads run the calls.
    ABinderProcess_startThreadPool();
    ::ndk::SpAIBinder root(newLargeAnswerer());
    ScriptedPeer stalled;
    ScriptedPeer reading;
    ASSERT_TRUE(stalled.serve(root.get()));
    ASSERT_TRUE(reading.serve(root.get()));
    const std::vector<uint8_t> token = ParcelBytes().str("zq.test.Large").data();
    // Forty requests for 256 KiB each, and not one reply read: ten MiB that no peer may make the
    // service keep.
    std::vector<uint8_t> flood;
    for (uint64_t id = 1; id <= 40; ++id) {
        const std::vector<uint8_t> frame = transactionFrame(id, 0, 1, 0, token);
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    stalled.write(flood);
    // The other client, with four calls in flight, is answered meanwhile: no thread of the
    // service is held by the first.
    reading.write(
        joined({transactionFrame(1, 0, 1, 0, token), transactionFrame(2, 0, 1, 0, token),
                transactionFrame(3, 0, 1, 0, token), transactionFrame(4, 0, 1, 0, token)}));
    std::vector<uint64_t> answered;
    for (int i = 0; i < 4; ++i) {
        SeenFrame reply;
        ASSERT_TRUE(reading.read(&reply)) << answered.size() << " of 4 answered";
        EXPECT_EQ(reply.status, STATUS_OK);
        EXPECT_EQ(reply.data.size(), 4 + 256 * 1024u);
        answered.push_back(reply.callId);
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_TRUE(stalled.seesShutdownUnread());
    EXPECT_TRUE(stalled.seesHangUp());
}

// A call wakes one binder thread, the one that serves it: no thread is woken to hand the poll
// on, to look at sockets now and then, or for work no thread finds.
TEST(ServingConnection, ShortCallsBackToBackWakeOneThreadEach) {
    ABinderProcess_startThreadPool();
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Quick", [](void*) -> void* { return nullptr; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    ::ndk::SpAIBinder root(AIBinder_new(clazz, nullptr));
    ScriptedPeer client;
    ASSERT_TRUE(client.serve(root.get()));
    const std::vector<uint8_t> token = ParcelBytes().str("zq.test.Quick").data();
    const uint64_t wakeupsBefore = AHost_getPollWakeups();
    const auto start = std::chrono::steady_clock::now();
    uint64_t calls = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        client.write(transactionFrame(++calls, 0, 1, 0, token));
        SeenFrame reply;
        ASSERT_TRUE(client.read(&reply));
        ASSERT_EQ(reply.status, STATUS_OK);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // One for each call, and a few more for the pool's threads as they start.
    EXPECT_LE(AHost_getPollWakeups() - wakeupsBefore, calls + 5)
        << calls << " calls in " << elapsed.count() << " ms";
}

// Holds every call until the test lets them go.
class Gate {
public:
    static Gate& instance() {
        static Gate gate;
        return gate;
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mOpen; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
};

// A request is taken in when a thread reads it: a binder thread that can serve it, or a thread
// of ours that waits for a reply from the same peer, which queues what else it reads for the
// binder threads. Here the service calls the client back and waits; the client answers with a
// flood of requests, which are queued while every binder thread is held, up to a bound.
TEST(ServingConnection, AClientWhoseRequestsOutrunTheServiceIsCutOff) {
    // This process serves the peer: its binder threads run the calls.
    ABinderProcess_startThreadPool();
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Slow", [](void*) -> void* { return nullptr; }, [](void*) {},
        [](AIBinder*, transaction_code_t code, const AParcel* in, AParcel*) -> binder_status_t {
            if (code == 1) {
                // Calls the client back, and waits for an answer that never comes.
                ::ndk::SpAIBinder client;
                if (AParcel_readStrongBinder(in, client.getR()) != STATUS_OK) return STATUS_OK;
                return AIBinder_ping(client.get());
            }
            Gate::instance().wait();
            return STATUS_OK;
        });
    ::ndk::SpAIBinder root(AIBinder_new(clazz, nullptr));
    ScriptedPeer flooding;
    ASSERT_TRUE(flooding.serve(root.get()));
    // A buffer that takes them all, so that they wait rather than fail.
    ABinderProcess_Host_setTransactionBufferBytes(size_t{128} << 20);
    const std::vector<uint8_t> token = ParcelBytes().str("zq.test.Slow").data();
    std::vector<uint8_t> withBinder = token;
    withBinder.resize(withBinder.size() + 8, 0);
    flooding.write(transactionFrame(1, 0, 1, 0, withBinder,
                                    {{static_cast<uint32_t>(token.size()), kSenderBinder, 7}}));
    SeenFrame ping;
    ASSERT_TRUE(flooding.read(&ping));
    ASSERT_EQ(ping.handle, 7u);
    // Every binder thread is soon held, and the requests after them wait: 1 MB each, more than
    // the bound of what may wait.
    const std::vector<uint8_t> request =
        ParcelBytes()
            .str("zq.test.Slow")
            .append(ParcelBytes().bytes(std::vector<uint8_t>(1000 * 1000, 5)))
            .data();
    std::thread writer([&] {
        for (uint64_t id = 2; id <= 64; ++id) {
            flooding.write(transactionFrame(id, 0, 2, 0, request));
        }
    });
    EXPECT_TRUE(flooding.seesShutdownUnread());
    Gate::instance().open();
    writer.join();
    ABinderProcess_Host_setTransactionBufferBytes(0);
    // The requests refused at the bound, those that ran, and the connection let go of it.
    int32_t held = 0;
    for (int i = 0; i < 1000 && (held = AIBinder_debugGetRefCount(root.get())) > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(held, 1);
}

// A thread serving a call reads no more of its connection meanwhile; once the call runs long, the
// socket is watched again, so that a second request of the same client is served, here the one
// the first waits for.
TEST(ServingConnection, ASecondRequestIsServedWhileALongFirstOneRuns) {
    ABinderProcess_startThreadPool();
    static std::atomic<bool> secondServed{false};
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Waiting", [](void*) -> void* { return nullptr; }, [](void*) {},
        [](AIBinder*, transaction_code_t code, const AParcel*, AParcel*) -> binder_status_t {
            if (code == 2) {
                secondServed.store(true);
                return STATUS_OK;
            }
            for (int i = 0; i < 20000 && !secondServed.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return secondServed.load() ? STATUS_OK : STATUS_TIMED_OUT;
        });
    AIBinder_Class_disableInterfaceTokenHeader(clazz);
    ::ndk::SpAIBinder root(AIBinder_new(clazz, nullptr));
    ScriptedPeer client;
    ASSERT_TRUE(client.serve(root.get()));
    client.write(transactionFrame(1, 0, 1, 0, {}));
    // The first is being served before the second comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.write(transactionFrame(2, 0, 2, 0, {}));
    std::vector<SeenFrame> replies(2);
    for (SeenFrame& reply : replies) ASSERT_TRUE(client.read(&reply));
    for (const SeenFrame& reply : replies) {
        SCOPED_TRACE("call " + std::to_string(reply.callId));
        EXPECT_EQ(reply.type, kFrameReply);
        EXPECT_EQ(reply.status, STATUS_OK);
    }
}

TEST_F(Connection, DescriptorsPastTheLimitFailOnTheSendingSide) {
    associate();
    const Pipe pipe = makePipe();
    ::ndk::SpAIBinder binder = root;
    const struct {
        size_t count;
        binder_status_t expected;
    } cases[] = {
        {253, STATUS_OK},
        {254, STATUS_FAILED_TRANSACTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " descriptors");
        const std::vector<int> descriptors(c.count, pipe.writeEnd.get());
        Background<CallResult> call(
            [binder, descriptors] { return callWithDescriptors(binder.get(), 1, descriptors); });
        if (c.expected == STATUS_OK) {
            SeenFrame request;
            ASSERT_TRUE(peer.read(&request));
            ASSERT_EQ(request.objects.size(), c.count);
            EXPECT_EQ(request.objects.back().kind, kDescriptorObject);
            EXPECT_EQ(request.objects.back().handle, c.count - 1);
            ASSERT_EQ(request.descriptors.size(), c.count);
            EXPECT_TRUE(reachesPipe(request.descriptors.back().get(), pipe));
            peer.write(replyFrame(request.callId, STATUS_OK, {}));
        }
        ASSERT_TRUE(call.finished());
        EXPECT_EQ(call.result().status, c.expected);
    }
    // The refused request sent nothing: the next frame the peer sees is a new call.
    Background<binder_status_t> ping([binder] { return AIBinder_ping(binder.get()); });
    SeenFrame pinged;
    ASSERT_TRUE(peer.read(&pinged));
    EXPECT_EQ(pinged.code, kPingCode);
    peer.write(replyFrame(pinged.callId, STATUS_OK, {}));
    ASSERT_TRUE(ping.finished());
    EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2u);
}

TEST_F(Connection, ABinderOrDescriptorWrittenOverDoesNotCross) {
    associate();
    const Pipe pipe = makePipe();
    WatchedBinder local;
    ::ndk::SpAIBinder binder = root;
    AIBinder* ours = local.binder.get();
    const int fd = pipe.writeEnd.get();
    Background<binder_status_t> call([binder, ours, fd]() -> binder_status_t {
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        binder_status_t status = AIBinder_prepareTransaction(binder.get(), request.getR());
        const int32_t start = AParcel_getDataPosition(request.get());
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), ours);
        if (status == STATUS_OK) status = AParcel_writeParcelFileDescriptor(request.get(), fd);
        // Plain numbers over both items: the parcel's tables still list them, the data does not.
        if (status == STATUS_OK) status = AParcel_setDataPosition(request.get(), start);
        for (int i = 0; i < 4 && status == STATUS_OK; ++i) {
            status = AParcel_writeInt32(request.get(), 1);
        }
        if (status != STATUS_OK) return status;
        return AIBinder_transact(binder.get(), 1, request.getR(), reply.getR(), 0);
    });
    SeenFrame request;
    ASSERT_TRUE(peer.read(&request));
    EXPECT_TRUE(request.objects.empty());
    EXPECT_TRUE(request.descriptors.empty());
    peer.write(replyFrame(request.callId, STATUS_OK, {}));
    ASSERT_TRUE(call.finished());
    EXPECT_EQ(call.result(), STATUS_OK);
}

// The connection is still held when its peer dies half-way through a frame with descriptors:
// they are closed with the stream's end, not when the last holder lets go.
TEST_F(Connection, DescriptorsOfAFrameCutShortAreClosedWhenThePeerDies) {
    const Pipe pipe = makePipe();
    DeathWatch deaths;
    ASSERT_EQ(deaths.linkTo(root.get()), STATUS_OK);
    const std::vector<uint8_t> frame =
        transactionFrame(1, 0, FIRST_CALL_TRANSACTION, 0, ParcelBytes().i32(2).i32(0).data(),
                         {{0, kDescriptorObject, 0}});
    peer.write({frame.begin(), frame.end() - 4}, {pipe.writeEnd.get()});
    peer.close();
    ASSERT_TRUE(deaths.sawDeath());
    EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2u);
}

// Hands every descriptor of a request back in its reply, after writing a byte through each.
AIBinder* newDescriptorEcho() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.DescriptorEcho", [](void*) -> void* { return nullptr; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) -> binder_status_t {
            binder_status_t status = STATUS_OK;
            while (status == STATUS_OK && AParcel_getDataPosition(in) < AParcel_getDataSize(in)) {
                ::ndk::ScopedFileDescriptor fd;
                status = AParcel_readParcelFileDescriptor(in, fd.getR());
                if (status == STATUS_OK && write(fd.get(), "e", 1) != 1) return STATUS_BAD_VALUE;
                if (status == STATUS_OK) status = AParcel_writeParcelFileDescriptor(out, fd.get());
            }
            return status;
        });
    return AIBinder_new(clazz, nullptr);
}

TEST(ServingConnection, DescriptorsThatDoNotMatchTheirFrameCloseTheConnection) {
    // This process serves the peer: its binder threads run the calls.
    ABinderProcess_startThreadPool();
    ::ndk::SpAIBinder root(newDescriptorEcho());
    const Pipe pipe = makePipe();
    const int one = pipe.writeEnd.get();
    // The token, then two descriptor items.
    const ParcelBytes token = ParcelBytes().str("zq.test.DescriptorEcho");
    const std::vector<uint8_t> request = ParcelBytes(token).i32(2).i32(0).i32(2).i32(1).data();
    const auto first = static_cast<uint32_t>(token.size());
    const std::vector<WireObject> claimsTwo = {{first, kDescriptorObject, 0},
                                               {first + 8, kDescriptorObject, 1}};
    const struct {
        const char* name;
        std::vector<WireObject> claimed;
        std::vector<int> carried;
        bool answered;
    } cases[] = {
        {"claimed and carried", claimsTwo, {one, one}, true},
        {"claimed but not carried", claimsTwo, {}, false},
        {"fewer carried than claimed", claimsTwo, {one}, false},
        {"carried but not claimed", {}, {one}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        ASSERT_TRUE(peer.serve(root.get()));
        peer.write(transactionFrame(1, 0, FIRST_CALL_TRANSACTION, 0,
                                    c.claimed.empty() ? token.data() : request, c.claimed),
                   c.carried);
        if (!c.answered) {
            // What no frame claims shows once the next frame comes.
            peer.write(transactionFrame(2, 0, FIRST_CALL_TRANSACTION, 0, token.data()));
            EXPECT_TRUE(peer.seesHangUp());
        } else {
            SeenFrame reply;
            ASSERT_TRUE(peer.read(&reply));
            EXPECT_EQ(reply.status, STATUS_OK);
            EXPECT_EQ(reply.objects, (std::vector<WireObject>{{0, kDescriptorObject, 0},
                                                              {8, kDescriptorObject, 1}}));
            ASSERT_EQ(reply.descriptors.size(), 2u);
            char written[2] = {};
            EXPECT_EQ(read(pipe.readEnd.get(), written, 2), 2);
            EXPECT_TRUE(reachesPipe(reply.descriptors[1].get(), pipe));
        }
        peer.close();
    }
    // Every descriptor that came was closed, or handed back and closed by the peer.
    EXPECT_EQ(openDescriptorsOn(one), 2u);
}

}  // namespace
}  // namespace zq_test
