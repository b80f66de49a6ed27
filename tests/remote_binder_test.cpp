// A binder of another process, played by hand over a socketpair: its death recipients, its
// dump and its class, checked against what the peer writes and when it dies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>

#include "support/ParcelBytes.h"
#include "support/ScriptedPeer.h"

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
        mChanged.notify_all();
    }
    // False when fewer than `count` came in twenty seconds.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return mEvents.size() >= count; });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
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
        // Deaths are told on binder threads, as on a device.
        ABinderProcess_startThreadPool();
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

TEST_F(RemoteBinder, ADeletedRecipientIsUnlinkedAndNeverToldOfTheDeath) {
    Cookie cookie{&events, "deleted"};
    AIBinder_DeathRecipient* recipient = newRecipient();
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), recipient, &cookie), STATUS_OK);
    AIBinder_DeathRecipient_delete(recipient);
    Cookie kept{&events, "kept"};
    AIBinder_DeathRecipient* other = newRecipient();
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), other, &kept), STATUS_OK);
    killPeer();
    EXPECT_EQ(events.all(),
              (std::vector<std::string>{"unlinked deleted", "died kept", "unlinked kept"}));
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
    // After the death no link is left to unlink, and none can be made: the cookie of a link
    // that failed comes back at once, so that what owns it can be freed.
    EXPECT_EQ(AIBinder_unlinkToDeath(remote.get(), recipient, &b), STATUS_NAME_NOT_FOUND);
    Cookie late{&events, "late"};
    EXPECT_EQ(AIBinder_linkToDeath(remote.get(), recipient, &late), STATUS_DEAD_OBJECT);
    EXPECT_EQ(events.all(),
              (std::vector<std::string>{"unlinked A", "died B", "unlinked B", "unlinked late"}));
    AIBinder_DeathRecipient_delete(recipient);
}

TEST_F(RemoteBinder, DroppingTheLastReferenceUnlinksEveryRecipientOnce) {
    // Cookies owned by their links, freed when unlinked, as a client would do it.
    AIBinder_DeathRecipient* owning = AIBinder_DeathRecipient_new([](void*) {});
    AIBinder_DeathRecipient_setOnUnlinked(owning, [](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add("unlinked " + c->name);
        delete c;
    });
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), owning, new Cookie{&events, "A"}), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), owning, new Cookie{&events, "B"}), STATUS_OK);
    Cookie gone{&events, "deleted"};
    AIBinder_DeathRecipient* deleted = newRecipient();
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), deleted, &gone), STATUS_OK);
    AIBinder_DeathRecipient_delete(deleted);
    remote.set(nullptr);
    EXPECT_EQ(events.all(),
              (std::vector<std::string>{"unlinked deleted", "unlinked A", "unlinked B"}));
    SeenFrame release;
    ASSERT_TRUE(peer.read(&release));
    EXPECT_EQ(release.type, kFrameRelease);
    AIBinder_DeathRecipient_delete(owning);
}

// A recipient whose cookies are owned by their links, freed when unlinked, as a client would do
// it: a link ended twice frees its cookie twice, one never ended leaks it.
AIBinder_DeathRecipient* newOwningRecipient() {
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add("died " + c->name);
    });
    AIBinder_DeathRecipient_setOnUnlinked(recipient, [](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add("unlinked " + c->name);
        delete c;
    });
    return recipient;
}

TEST_F(RemoteBinder, DeletingARecipientUnlinksEachOfItsLinksOnce) {
    ScriptedPeer otherPeer;
    ::ndk::SpAIBinder other = otherPeer.connect();
    ASSERT_NE(other.get(), nullptr);
    AIBinder_DeathRecipient* recipient = newOwningRecipient();
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), recipient, new Cookie{&events, "A1"}), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote.get(), recipient, new Cookie{&events, "A2"}), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(other.get(), recipient, new Cookie{&events, "B"}), STATUS_OK);
    auto* unlinked = new Cookie{&events, "unlinked first"};
    ASSERT_EQ(AIBinder_linkToDeath(other.get(), recipient, unlinked), STATUS_OK);
    ASSERT_EQ(AIBinder_unlinkToDeath(other.get(), recipient, unlinked), STATUS_OK);
    AIBinder_DeathRecipient_delete(recipient);
    EXPECT_EQ(events.all(), (std::vector<std::string>{"unlinked unlinked first", "unlinked A1",
                                                      "unlinked A2", "unlinked B"}));
    // Nothing is left to end: neither the death of one binder nor the last reference to the
    // other runs a callback again.
    killPeer();
    other.set(nullptr);
    EXPECT_EQ(events.all().size(), 4u);
}

// Links ended by a death and by deleting their recipient at once: each gets either the death and
// its unlinking, or the unlinking alone, once. The death is held inside its first callback while
// the recipient is deleted, so both are under way together every time.
TEST_F(RemoteBinder, DeletingARecipientWhileItsBinderDiesEndsEachLinkOnce) {
    struct Meeting {
        std::mutex mutex;
        std::condition_variable changed;
        bool dying = false;
        bool deleted = false;
    };
    static Meeting meeting;
    meeting.dying = false;
    meeting.deleted = false;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add("died " + c->name);
        std::unique_lock<std::mutex> lock(meeting.mutex);
        meeting.dying = true;
        meeting.changed.notify_all();
        meeting.changed.wait_for(lock, std::chrono::seconds(20), [] { return meeting.deleted; });
    });
    AIBinder_DeathRecipient_setOnUnlinked(recipient, [](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add("unlinked " + c->name);
        delete c;
    });
    constexpr int kLinks = 16;
    for (int i = 0; i < kLinks; ++i) {
        ASSERT_EQ(
            AIBinder_linkToDeath(remote.get(), recipient, new Cookie{&events, std::to_string(i)}),
            STATUS_OK);
    }
    peer.close();
    {
        std::unique_lock<std::mutex> lock(meeting.mutex);
        ASSERT_TRUE(
            meeting.changed.wait_for(lock, std::chrono::seconds(20), [] { return meeting.dying; }));
    }
    AIBinder_DeathRecipient_delete(recipient);
    {
        std::lock_guard<std::mutex> lock(meeting.mutex);
        meeting.deleted = true;
        meeting.changed.notify_all();
    }
    // The death's own link ends after its callback returns.
    EXPECT_TRUE(events.waitFor(kLinks + 1));
    std::vector<std::string> all = events.all();
    std::sort(all.begin(), all.end());
    std::vector<std::string> expected{"died 0"};
    for (int i = 0; i < kLinks; ++i) expected.push_back("unlinked " + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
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
    const std::vector<uint8_t> args = ParcelBytes().i32(2).str("first").str("second").data();
    ASSERT_GE(request.data.size(), args.size());
    EXPECT_TRUE(std::equal(args.rbegin(), args.rend(), request.data.rbegin()));
    // The service writes into it itself; the reply carries only the status.
    ASSERT_EQ(::write(request.descriptors[0].get(), "state", 5), 5);
    request.descriptors.clear();
    peer.write(
        replyFrame(request.callId, STATUS_OK, ParcelBytes().i32(STATUS_PERMISSION_DENIED).data()));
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
    peer.write(replyFrame(query.callId, STATUS_OK, ParcelBytes().str("zq.test.Mine").data()));
    ASSERT_TRUE(associating.finished());
    EXPECT_FALSE(associating.result());
    // The descriptor is known by now: the right class is taken without another query.
    EXPECT_TRUE(AIBinder_associateClass(binder, mine));
    EXPECT_EQ(AIBinder_getClass(binder), mine);
}

}  // namespace
}  // namespace zq_test
