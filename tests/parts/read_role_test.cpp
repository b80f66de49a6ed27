// Who reads a connection, on its own: each transition from each state, and what the poll is to
// be told.
#include <gtest/gtest.h>

#include <string>

#include "transport/ReadRole.h"

namespace zq_test {
namespace {

using binder_host::ReadRole;
using Holder = ReadRole::Holder;
using Take = ReadRole::Take;

// A role in one of the states a connection's role can be in.
ReadRole roleWhere(const char* state) {
    ReadRole role;
    const std::string name = state;
    if (name == "free, armed") {
        role.watchNow();
    } else if (name == "held by the poll") {
        role.takeForPoll();
    } else if (name == "held by a call") {
        role.takeForCaller();
    } else if (name == "closed") {
        role.close();
    }
    return role;
}

TEST(ReadRole, ACallTakesItOnlyWhenNobodyReadsAndDisarmsTheSocketFirst) {
    const struct {
        const char* state;
        Take take;
    } cases[] = {
        {"free, unarmed", Take::kTaken},   {"free, armed", Take::kTakenDisarm},
        {"held by the poll", Take::kHeld}, {"held by a call", Take::kHeld},
        {"closed", Take::kHeld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ReadRole role = roleWhere(c.state);
        EXPECT_EQ(role.takeForCaller(), c.take);
        if (c.take != Take::kHeld) {
            EXPECT_EQ(role.holder(), Holder::kCaller);
        }
    }
}

// An event of the poll disarmed the socket: it is read by the thread it went to unless someone
// reads already, and the socket is armed again when the role is put down.
TEST(ReadRole, AnEventIsReadOnlyWhenNobodyReads) {
    const struct {
        const char* state;
        bool taken;
    } cases[] = {
        {"free, unarmed", true},   {"free, armed", true}, {"held by the poll", false},
        {"held by a call", false}, {"closed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ReadRole role = roleWhere(c.state);
        EXPECT_EQ(role.takeForPoll(), c.taken);
        // Whoever holds it puts it down: armed again, for the event took the arming.
        if (!role.closed()) {
            EXPECT_TRUE(role.putDown(true));
        }
        EXPECT_FALSE(role.watchNow());
    }
}

TEST(ReadRole, PuttingItDownArmsTheSocketOnceAndOnlyWhenWatched) {
    ReadRole role;
    ASSERT_EQ(role.takeForCaller(), Take::kTaken);
    EXPECT_FALSE(role.putDown(false));
    EXPECT_TRUE(role.free());
    EXPECT_TRUE(role.watchNow());
    EXPECT_FALSE(role.watchNow());
    // Taken and put down again, it needs no second arming.
    ASSERT_EQ(role.takeForCaller(), Take::kTakenDisarm);
    EXPECT_TRUE(role.putDown(true));
    ASSERT_EQ(role.takeForCaller(), Take::kTakenDisarm);
    role.armFailed();
    EXPECT_TRUE(role.putDown(true));
}

// A binder thread that served with the socket unwatched comes back to it only when nothing
// happened meanwhile: nobody took it, and no long serve armed it.
TEST(ReadRole, AThreadStaysOnlyOnASocketLeftAsItLeftIt) {
    const struct {
        const char* meanwhile;
        bool stays;
    } cases[] = {
        {"nothing", true},
        {"a call took it", false},
        {"the serve ran long", false},
        {"the connection closed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        ReadRole role;
        ASSERT_TRUE(role.takeForPoll());
        EXPECT_FALSE(role.putDown(false));
        const std::string meanwhile = c.meanwhile;
        if (meanwhile == "a call took it") role.takeForCaller();
        if (meanwhile == "the serve ran long") role.watchNow();
        if (meanwhile == "the connection closed") role.close();
        EXPECT_EQ(role.takeToStay(), c.stays);
    }
}

// Bytes read already are owed one read, queued once however often it is owed, and the role lies
// free meanwhile for a call to take.
TEST(ReadRole, BytesReadAlreadyAreOwedOneRead) {
    ReadRole role;
    ASSERT_TRUE(role.takeForPoll());
    EXPECT_TRUE(role.oweRead());
    EXPECT_TRUE(role.free());
    ASSERT_EQ(role.takeForCaller(), Take::kTaken);
    EXPECT_FALSE(role.oweRead());
    role.readOwedRuns();
    ASSERT_TRUE(role.takeForPoll());
    EXPECT_TRUE(role.oweRead());
    role.close();
    EXPECT_FALSE(role.oweRead());
    EXPECT_TRUE(role.closed());
}

}  // namespace
}  // namespace zq_test
