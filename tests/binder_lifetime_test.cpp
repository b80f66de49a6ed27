// How long a binder lives once it has crossed to another process: as long as that process holds
// it, and not a moment longer, whether it gives it back, dies, or calls it meanwhile.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host/remote.h>

#include "support/ParcelBytes.h"
#include "support/RuntimeFolder.h"
#include "support/ScriptedPeer.h"
#include "support/WatchedBinder.h"

namespace zq_test {
namespace {

// Plays the far end of a binder socket by hand, frame by frame, and checks when this process frees
// the binders it sent there. The fixture connects a proxy and answers its descriptor query; tests
// then send binders, note the handles they arrive under, and return the holds with release frames.
// A call that waits for the peer runs in a Background, because the test itself has to read the
// request and write the reply. The last two tests do without the scripted peer: one uses an
// in-process remote, the other connects repeatedly to a published service and counts open
// descriptors.
constexpr transaction_code_t kPingCode = ('_' << 24) | ('P' << 16) | ('N' << 8) | 'G';
constexpr transaction_code_t kInterfaceCode = ('_' << 24) | ('N' << 16) | ('T' << 8) | 'F';
constexpr const char* kDescriptor = "zq.test.Lifetime";

binder_status_t answerOk(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

// The initialiser of a function-local static runs once, so the class is defined and told to go
// without a token before any caller can prepare a request with it.
AIBinder_Class* peerClass() {
    static AIBinder_Class* clazz = [] {
        AIBinder_Class* defined = AIBinder_Class_define(
            kDescriptor, [](void* args) { return args; }, [](void*) {}, answerOk);
        AIBinder_Class_disableInterfaceTokenHeader(defined);
        return defined;
    }();
    return clazz;
}

// Sends a two-way call, so it blocks until the peer answers or the connection ends. The first
// failed step skips the remaining writes and is returned with nothing sent. A binder listed twice
// is written twice.
binder_status_t callCarrying(AIBinder* remote, const std::vector<AIBinder*>& binders) {
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(remote, request.getR());
    for (AIBinder* binder : binders) {
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), binder);
    }
    if (status != STATUS_OK) return status;
    return AIBinder_transact(remote, FIRST_CALL_TRANSACTION, request.getR(), reply.getR(), 0);
}

class AcrossASocket : public ::testing::Test {
protected:
    void SetUp() override {
        // This process serves the peer: its binder threads run the calls.
        ABinderProcess_startThreadPool();
        remote = peer.connect();
        ASSERT_NE(remote.get(), nullptr);
        AIBinder* binder = remote.get();
        Background<bool> associating(
            [binder] { return AIBinder_associateClass(binder, peerClass()); });
        SeenFrame query;
        ASSERT_TRUE(peer.read(&query));
        ASSERT_EQ(query.code, kInterfaceCode);
        peer.write(replyFrame(query.callId, STATUS_OK, ParcelBytes().str(kDescriptor).data()));
        ASSERT_TRUE(associating.finished());
        ASSERT_TRUE(associating.result());
    }

    // A call carrying `binders` that the peer reads and answers; the objects it saw.
    std::vector<WireObject> send(const std::vector<AIBinder*>& binders) {
        AIBinder* target = remote.get();
        Background<binder_status_t> call(
            [target, binders] { return callCarrying(target, binders); });
        SeenFrame request;
        // ASSERT_ macros need a function returning void, so a failure here is recorded and the
        // function goes on. Callers check the number of objects before indexing them.
        EXPECT_TRUE(peer.read(&request));
        // Has to be written before waiting on the call, which cannot finish without it.
        peer.write(replyFrame(request.callId, STATUS_OK, {}));
        EXPECT_TRUE(call.finished());
        EXPECT_EQ(call.result(), STATUS_OK);
        return request.objects;
    }

    // The peer calls `handle`; the status of the reply.
    int32_t peerCalls(uint32_t handle, uint64_t callId, uint64_t chainedTo = 0) {
        // A chainedTo of 0 stands for a call of its own; otherwise it is the id of the call this
        // one is made from within.
        peer.write(transactionFrame(callId, handle, kPingCode, 0, {}, {}, chainedTo));
        SeenFrame reply;
        for (;;) {
            // INT32_MIN cannot be mistaken for STATUS_OK, so a lost connection fails the caller's
            // comparison.
            if (!peer.read(&reply)) return INT32_MIN;
            // Other frames may come first; they are dropped until the reply with this call's id
            // turns up.
            if (reply.type == kFrameReply && reply.callId == callId) return reply.status;
        }
    }

    void expectStillConnected() {
        AIBinder* target = remote.get();
        Background<binder_status_t> ping([target] { return AIBinder_ping(target); });
        SeenFrame request;
        ASSERT_TRUE(peer.read(&request));
        peer.write(replyFrame(request.callId, STATUS_OK, {}));
        ASSERT_TRUE(ping.finished());
        EXPECT_EQ(ping.result(), STATUS_OK);
    }

    // Declared before the proxy and so destroyed after it: the peer is still there when the proxy
    // lets go.
    ScriptedPeer peer;
    ::ndk::SpAIBinder remote;
};

TEST_F(AcrossASocket, TenBindersInOneRequestAreEachHeldAndEachFreed) {
    std::vector<std::unique_ptr<WatchedBinder>> watched;
    std::vector<AIBinder*> binders;
    for (int i = 0; i < 10; ++i) {
        watched.push_back(std::make_unique<WatchedBinder>());
        // Borrowed pointers: this vector holds no reference, so clearing the watched binders later
        // really drops the test's own.
        binders.push_back(watched.back()->binder.get());
    }
    const std::vector<WireObject> objects = send(binders);
    ASSERT_EQ(objects.size(), 10u);
    std::set<uint32_t> handles;
    for (const WireObject& object : objects) {
        EXPECT_EQ(object.kind, kSenderBinder);
        handles.insert(object.handle);
    }
    // A set drops duplicates, so ten entries mean that no two binders share a handle.
    EXPECT_EQ(handles.size(), 10u);
    for (auto& each : watched) each->binder.set(nullptr);
    // Only the peer holds them now.
    for (auto& each : watched) EXPECT_FALSE(each->freedYet());
    // Each binder was sent once and so has one hold out; a release count of 1 returns it in full.
    for (const WireObject& object : objects) peer.write(releaseFrame(object.handle, 1));
    for (auto& each : watched) EXPECT_TRUE(each->freed());
    expectStillConnected();
}

// Two sends put two holds on one handle. The first release takes them from 2 to 1 and the binder
// lives; the second takes them to 0.
TEST_F(AcrossASocket, TheSameBinderSentTwiceIsFreedWhenBothHoldsGoBack) {
    WatchedBinder watched;
    const std::vector<WireObject> first = send({watched.binder.get()});
    const std::vector<WireObject> second = send({watched.binder.get()});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].handle, second[0].handle);
    watched.binder.set(nullptr);
    peer.write(releaseFrame(first[0].handle, 1));
    // One hold is still out: the peer can still call it.
    EXPECT_EQ(peerCalls(first[0].handle, 1), STATUS_OK);
    EXPECT_FALSE(watched.freedYet());
    peer.write(releaseFrame(first[0].handle, 1));
    EXPECT_TRUE(watched.freed());
    expectStillConnected();
}

TEST_F(AcrossASocket, ABinderHeldByAPeerThatDiesIsLeftWithOurReferenceAlone) {
    WatchedBinder watched;
    AIBinder* target = remote.get();
    AIBinder* sent = watched.binder.get();
    Background<binder_status_t> call([target, sent] { return callCarrying(target, {sent}); });
    SeenFrame request;
    ASSERT_TRUE(peer.read(&request));
    ASSERT_EQ(request.objects.size(), 1u);
    // The peer has read the binder but closes instead of answering, so the waiting call ends with
    // a dead object and no release frame is ever sent.
    peer.close();
    ASSERT_TRUE(call.finished());
    EXPECT_EQ(call.result(), STATUS_DEAD_OBJECT);
    watched.binder.set(nullptr);
    EXPECT_TRUE(watched.freed());
}

TEST_F(AcrossASocket, ACallbackCalledDuringACallAndWhileIdleIsFreedOnceGivenBack) {
    WatchedBinder watched;
    AIBinder* target = remote.get();
    AIBinder* sent = watched.binder.get();
    Background<binder_status_t> call([target, sent] { return callCarrying(target, {sent}); });
    SeenFrame request;
    ASSERT_TRUE(peer.read(&request));
    ASSERT_EQ(request.objects.size(), 1u);
    const uint32_t handle = request.objects[0].handle;
    // Called back from inside the call, then answered.
    EXPECT_EQ(peerCalls(handle, 1, request.callId), STATUS_OK);
    peer.write(replyFrame(request.callId, STATUS_OK, {}));
    ASSERT_TRUE(call.finished());
    EXPECT_EQ(call.result(), STATUS_OK);
    // Called again with no call of ours under way.
    EXPECT_EQ(peerCalls(handle, 2), STATUS_OK);
    watched.binder.set(nullptr);
    EXPECT_FALSE(watched.freedYet());
    peer.write(releaseFrame(handle, 1));
    EXPECT_TRUE(watched.freed());
    expectStillConnected();
}

TEST_F(AcrossASocket, ACallbackTheServiceHoldsOutlivesTheProxyToTheService) {
    WatchedBinder watched;
    const std::vector<WireObject> objects = send({watched.binder.get()});
    ASSERT_EQ(objects.size(), 1u);
    watched.binder.set(nullptr);
    // Drops the proxy while the peer still holds the callback; the two directions are counted
    // separately.
    remote.set(nullptr);
    // Our proxy went: its hold on the peer's root goes back.
    SeenFrame released;
    ASSERT_TRUE(peer.read(&released));
    EXPECT_EQ(released.type, kFrameRelease);
    EXPECT_EQ(released.handle, 0u);
    EXPECT_EQ(released.releaseCount, 1u);
    // The connection stays for the callback the peer still holds.
    EXPECT_EQ(peerCalls(objects[0].handle, 1), STATUS_OK);
    EXPECT_FALSE(watched.freedYet());
    // Once that goes back nothing is held either way: the connection closes.
    peer.write(releaseFrame(objects[0].handle, 1));
    EXPECT_TRUE(watched.freed());
    EXPECT_TRUE(peer.seesHangUp());
}

// The same binder goes twice into each of three calls, yet the count is back at 1 as soon as the
// call returns. A reference left behind by either copy would show in the first round.
TEST(InProcessRemote, ABinderSentThroughItKeepsOneReference) {
    ::ndk::SpAIBinder service(AIBinder_new(peerClass(), nullptr));
    ::ndk::SpAIBinder remote(AIBinder_Host_newRemote(service.get()));
    ASSERT_TRUE(AIBinder_associateClass(remote.get(), peerClass()));
    WatchedBinder watched;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(callCarrying(remote.get(), {watched.binder.get(), watched.binder.get()}),
                  STATUS_OK);
        EXPECT_EQ(AIBinder_debugGetRefCount(watched.binder.get()), 1);
    }
    watched.binder.set(nullptr);
    EXPECT_TRUE(watched.freed());
}

// The count includes the dot entries and the descriptor opendir itself uses. That surplus is the
// same in each count, so comparisons are unaffected.
size_t openDescriptors() {
    size_t count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds) != nullptr) ++count;
        closedir(fds);
    }
    return count;
}

// The service side closes a connection on its own reader thread, a moment after the client.
bool descriptorsComeBackTo(size_t count) {
    // At most 500 waits of 10 ms, about five seconds, before giving up.
    for (int i = 0; i < 500; ++i) {
        if (openDescriptors() <= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(PublishedService, ConnectionsThatComeAndGoLeaveNoDescriptorOpen) {
    // This process serves the peer: its binder threads run the calls.
    ABinderProcess_startThreadPool();
    RuntimeFolder folder("zq-cycles");
    ::ndk::SpAIBinder service(AIBinder_new(peerClass(), nullptr));
    ASSERT_EQ(AServiceManager_addService(service.get(), "cycles"), EX_NONE);
    // The first connection may open what the process keeps for all of them (the idle watcher's
    // descriptor): counted from after it.
    {
        ::ndk::SpAIBinder client(AServiceManager_checkService("cycles"));
        ASSERT_NE(client.get(), nullptr);
        ASSERT_EQ(AIBinder_ping(client.get()), STATUS_OK);
    }
    const size_t start = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        ::ndk::SpAIBinder client(AServiceManager_checkService("cycles"));
        ASSERT_NE(client.get(), nullptr);
        ASSERT_EQ(AIBinder_ping(client.get()), STATUS_OK);
    }
    EXPECT_TRUE(descriptorsComeBackTo(start))
        << openDescriptors() << " open, " << start << " at the start";
}

}  // namespace
}  // namespace zq_test
