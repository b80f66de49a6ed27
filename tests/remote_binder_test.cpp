// A binder of another process, played by hand over a socketpair: its death recipients, its
// dump and its class, checked against what the peer writes and when it dies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include "support/ScriptedPeer.h"
#include "support/WireBytes.h"

namespace zq_test {
namespace {

constexpr transaction_code_t kInterfaceCode = ('_' << 24) | ('N' << 16) | ('T' << 8) | 'F';
constexpr transaction_code_t kDumpCode = ('_' << 24) | ('D' << 16) | ('M' << 8) | 'P';

// What the recipients were told, in order, by cookie name.
class Events {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(event);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mEvents;
};

struct Cookie {
    Events* events;
    std::string name;
};

AIBinder_DeathRecipient* newRecipient() {
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add("died " + c->name);
    });
    AIBinder_DeathRecipient_setOnUnlinked(recipient, [](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add("unlinked " + c->name);
    });
    return recipient;
}

class RemoteBinder : public ::testing::Test {
protected:
    void SetUp() override {
        remote = peer.connect();
        ASSERT_NE(remote.get(), nullptr);
    }

    // The peer dies while a call waits: by the time the call fails every recipient has run.
    void killPeer() {
        AIBinder* binder = remote.get();
        Background<binder_status_t> ping([binder] { return AIBinder_ping(binder); });
        SeenFrame request;
        ASSERT_TRUE(peer.read(&request));
        peer.close();
        ASSERT_TRUE(ping.finished());
        ASSERT_EQ(ping.result(), STATUS_DEAD_OBJECT);
    }

    ScriptedPeer peer;
    ::ndk::SpAIBinder remote;
    Events events;
};

TEST_F(RemoteBinder, ADeletedRecipientIsNeverCalled) {
    Cookie cookie{&events, "deleted"};
    AIBinder_DeathRecipient* recipient = newRecipient();
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), recipient, &cookie), STATUS_OK);
    AIBinder_DeathRecipient_delete(recipient);
    Cookie kept{&events, "kept"};
    AIBinder_DeathRecipient* other = newRecipient();
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), other, &kept), STATUS_OK);
    killPeer();
    EXPECT_EQ(events.all(), (std::vector<std::string>{"died kept", "unlinked kept"}));
    AIBinder_DeathRecipient_delete(other);
}

TEST_F(RemoteBinder, OnlyTheLinksLeftAreToldOfTheDeath) {
    AIBinder_DeathRecipient* recipient = newRecipient();
    Cookie b{&events, "B"};
    Cookie a{&events, "A"};
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), recipient, &b), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), recipient, &a), STATUS_OK);
    ASSERT_EQ(AIBinder_unlinkToDeath(remote.get(), recipient, &a), STATUS_OK);
    // Unlinked once, it is no longer there.
    EXPECT_EQ(AIBinder_unlinkToDeath(remote.get(), recipient, &a), STATUS_NAME_NOT_FOUND);
    Cookie never{&events, "never linked"};
    EXPECT_EQ(AIBinder_unlinkToDeath(remote.get(), recipient, &never), STATUS_NAME_NOT_FOUND);
    killPeer();
    EXPECT_EQ(events.all(), (std::vector<std::string>{"unlinked A", "died B", "unlinked B"}));
    // After the death no link is left to unlink, and none can be made.
    EXPECT_EQ(AIBinder_unlinkToDeath(remote.get(), recipient, &b), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(AIBinder_linkToDeath(remote.get(), recipient, &b), STATUS_DEAD_OBJECT);
    AIBinder_DeathRecipient_delete(recipient);
}

class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe(mEnds), 0); }
    ~Pipe() {
        ::close(mEnds[0]);
        if (mEnds[1] >= 0) ::close(mEnds[1]);
    }
    int writeEnd() const { return mEnds[1]; }
    std::string drain() {
        ::close(mEnds[1]);
        mEnds[1] = -1;
        std::string all;
        char buffer[256];
        ssize_t got;
        while ((got = ::read(mEnds[0], buffer, sizeof(buffer))) > 0) all.append(buffer, got);
        return all;
    }

private:
    int mEnds[2] = {-1, -1};
};

TEST_F(RemoteBinder, TheServicesDumpStatusAndOutputReachTheCaller) {
    Pipe out;
    AIBinder* binder = remote.get();
    const int fd = out.writeEnd();
    Background<binder_status_t> dump([binder, fd] {
        const char* args[] = {"first", "second"};
        return AIBinder_dump(binder, fd, args, 2);
    });
    SeenFrame request;
    ASSERT_TRUE(peer.read(&request));
    EXPECT_EQ(request.code, kDumpCode);
    // The caller's own descriptor goes with the request, then the arguments.
    ASSERT_EQ(request.descriptors.size(), 1u);
    const std::vector<uint8_t> args = WireBytes().i32(2).str("first").str("second").data();
    ASSERT_GE(request.data.size(), args.size());
    EXPECT_TRUE(std::equal(args.rbegin(), args.rend(), request.data.rbegin()));
    // The service writes into it itself; the reply carries only the status.
    ASSERT_EQ(::write(request.descriptors[0].get(), "state", 5), 5);
    request.descriptors.clear();
    peer.write(
        replyFrame(request.callId, STATUS_OK, WireBytes().i32(STATUS_PERMISSION_DENIED).data()));
    ASSERT_TRUE(dump.finished());
    EXPECT_EQ(dump.result(), STATUS_PERMISSION_DENIED);
    EXPECT_EQ(out.drain(), "state");
}

TEST_F(RemoteBinder, ADumpThatCannotBeMadeSaysWhy) {
    Pipe out;
    // A count of arguments with no list is refused before anything is sent.
    EXPECT_EQ(AIBinder_dump(remote.get(), out.writeEnd(), nullptr, 1), STATUS_BAD_VALUE);
    killPeer();
    const char* args[] = {"x"};
    EXPECT_EQ(AIBinder_dump(remote.get(), out.writeEnd(), args, 1), STATUS_DEAD_OBJECT);
    EXPECT_EQ(out.drain(), "");
}

AIBinder_Class* classOf(const char* descriptor) {
    return AIBinder_Class_define(
        descriptor, [](void* args) { return args; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
}

TEST_F(RemoteBinder, ItTakesOnlyTheClassOfItsOwnDescriptor) {
    static AIBinder_Class* const mine = classOf("zq.test.Mine");
    static AIBinder_Class* const other = classOf("zq.test.Other");
    AIBinder* binder = remote.get();
    Background<bool> associating([binder] { return AIBinder_associateClass(binder, other); });
    SeenFrame query;
    ASSERT_TRUE(peer.read(&query));
    ASSERT_EQ(query.code, kInterfaceCode);
    peer.write(replyFrame(query.callId, STATUS_OK, WireBytes().str("zq.test.Mine").data()));
    ASSERT_TRUE(associating.finished());
    EXPECT_FALSE(associating.result());
    // The descriptor is known by now: the right class is taken without another query.
    EXPECT_TRUE(AIBinder_associateClass(binder, mine));
    EXPECT_EQ(AIBinder_getClass(binder), mine);
}

}  // namespace
}  // namespace zq_test
