// The list of calls that wait for their replies, on its own: which call a reply finds, which may
// be handed the read role, and that a connection's end takes them all.
#include <gtest/gtest.h>

#include <vector>

#include "transport/PendingCalls.h"

namespace zq_test {
namespace {

using binder_host::IncomingWork;
using binder_host::PendingCall;
using binder_host::PendingCalls;

// Stands in for a transaction of a call's chain; never run.
class NoWork final : public IncomingWork {
public:
    void run() override {}
    void refuse(binder_status_t) override {}
};

TEST(PendingCalls, ARepliesCallIsFoundByItsIdOnceAndOnlyWhileUnfinished) {
    PendingCalls calls;
    PendingCall first;
    PendingCall second;
    first.id = calls.newId();
    second.id = calls.newId();
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(second.id, 2u);
    ASSERT_TRUE(calls.add(&first));
    ASSERT_TRUE(calls.add(&second));
    EXPECT_EQ(calls.find(2), &second);
    EXPECT_EQ(calls.find(3), nullptr);
    // A finished call is found no more by a chained transaction, but its reply still takes it.
    second.finished = true;
    EXPECT_EQ(calls.find(2), nullptr);
    EXPECT_EQ(calls.take(2), &second);
    EXPECT_EQ(calls.take(2), nullptr);
    EXPECT_TRUE(calls.remove(&first));
    EXPECT_FALSE(calls.remove(&first));
    EXPECT_TRUE(calls.empty());
}

TEST(PendingCalls, TheReadRoleGoesOnlyToACallFreeToRead) {
    NoWork work;
    const struct {
        const char* name;
        bool holdsRole;
        bool servingChain;
        bool hasChained;
        bool mayRead;
    } cases[] = {
        {"waiting", false, false, false, true},
        {"reading already", true, false, false, false},
        {"running a transaction of its chain", false, true, false, false},
        {"with a transaction of its chain to run", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingCalls calls;
        PendingCall call;
        call.id = calls.newId();
        call.holdsRole = c.holdsRole;
        call.servingChain = c.servingChain;
        if (c.hasChained) call.chained.push_back(&work);
        ASSERT_TRUE(calls.add(&call));
        EXPECT_EQ(calls.firstWaiting(), c.mayRead ? &call : nullptr);
        // One free to read behind it is found instead.
        PendingCall other;
        other.id = calls.newId();
        ASSERT_TRUE(calls.add(&other));
        EXPECT_EQ(calls.firstWaiting(), c.mayRead ? &call : &other);
    }
}

TEST(PendingCalls, TheEndOfTheConnectionTakesEveryCall) {
    PendingCalls calls;
    std::vector<PendingCall> waiting(5);
    for (PendingCall& call : waiting) {
        call.id = calls.newId();
        ASSERT_TRUE(calls.add(&call));
    }
    const std::vector<PendingCall*> taken = calls.takeAll();
    EXPECT_EQ(taken.size(), waiting.size());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(calls.find(waiting[0].id), nullptr);
}

}  // namespace
}  // namespace zq_test
