// The handle table on its own: no socket, no binder is touched, only the bookkeeping of who
// holds what, checked against a model over every short sequence of sends and releases.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "transport/HandleTable.h"

namespace zq_test {
namespace {

using binder_host::HandleTable;
using binder_host::ObjectKind;

// Stand-ins: the table only compares and returns the pointers.
AIBinder* fake(int index) {
    static char storage[8];
    return reinterpret_cast<AIBinder*>(&storage[index]);
}

TEST(HandleTable, EveryShortSequenceOfSendsAndReleasesMatchesTheModel) {
    // Steps: send binder 0 or 1; release 1 or 2 holds of the handle binder 0 or 1 was last
    // given; release a handle never handed out.
    constexpr int kSteps = 7;
    constexpr int kLength = 5;
    int sequences = 0;
    std::vector<int> steps(kLength, 0);
    for (;;) {
        HandleTable table;
        std::map<int, uint64_t> holds;       // the model: binder -> holds the peer has
        std::map<int, uint32_t> lastHandle;  // binder -> the handle it was last sent as
        std::vector<uint32_t> handlesSeen;
        std::string trace;
        for (int step : steps) {
            trace += std::to_string(step);
            SCOPED_TRACE("steps " + trace);
            const int which = step % 2;
            if (step < 2) {
                const HandleTable::Outgoing out = table.send(fake(which));
                EXPECT_EQ(out.kind, ObjectKind::kSenderBinder);
                EXPECT_NE(out.handle, 0u);
                const bool fresh = holds[which] == 0;
                EXPECT_EQ(out.newExport, fresh);
                if (fresh) {
                    // A binder exported anew never reuses a handle.
                    for (uint32_t seen : handlesSeen) EXPECT_NE(out.handle, seen);
                    handlesSeen.push_back(out.handle);
                } else {
                    EXPECT_EQ(out.handle, lastHandle[which]);
                }
                lastHandle[which] = out.handle;
                ++holds[which];
            } else if (step < 6) {
                const uint32_t count = step < 4 ? 1 : 2;
                const auto known = lastHandle.find(which);
                const uint32_t handle = known != lastHandle.end() ? known->second : 1000;
                AIBinder* released = nullptr;
                const HandleTable::Release result = table.release(handle, count, &released);
                if (holds[which] < count) {
                    EXPECT_EQ(result, HandleTable::Release::kRefused);
                } else {
                    holds[which] -= count;
                    if (holds[which] == 0) {
                        EXPECT_EQ(result, HandleTable::Release::kLastHold);
                        EXPECT_EQ(released, fake(which));
                    } else {
                        EXPECT_EQ(result, HandleTable::Release::kStillHeld);
                    }
                }
            } else {
                AIBinder* released = nullptr;
                EXPECT_EQ(table.release(999, 1, &released), HandleTable::Release::kRefused);
            }
            for (int binder : {0, 1}) {
                const auto known = lastHandle.find(binder);
                if (known == lastHandle.end()) continue;
                EXPECT_EQ(table.exported(known->second),
                          holds[binder] > 0 ? fake(binder) : nullptr);
            }
            EXPECT_EQ(table.empty(), holds[0] == 0 && holds[1] == 0);
        }
        if (::testing::Test::HasFailure()) return;
        ++sequences;
        int position = 0;
        while (position < kLength && ++steps[position] == kSteps) steps[position++] = 0;
        if (position == kLength) break;
    }
    EXPECT_GT(sequences, 0);
}

TEST(HandleTable, ReleasesThatThePeerCannotMakeAreRefused) {
    HandleTable table;
    const uint32_t handle = table.send(fake(0)).handle;
    AIBinder* released = nullptr;
    const struct {
        const char* name;
        uint32_t handle;
        uint32_t count;
    } refused[] = {
        {"no holds at all", handle, 0},
        {"more holds than it has", handle, 2},
        {"every hold there could be", handle, UINT32_MAX},
        {"a handle never handed out", handle + 1, 1},
        {"handle 0 with no root", 0, 1},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table.release(c.handle, c.count, &released), HandleTable::Release::kRefused);
        // Nothing changed: the one hold is still there.
        EXPECT_EQ(table.exported(handle), fake(0));
    }
    EXPECT_EQ(table.release(handle, 1, &released), HandleTable::Release::kLastHold);
    EXPECT_EQ(released, fake(0));
}

TEST(HandleTable, TheRootIsHandleZeroHeldOnceFromTheStart) {
    HandleTable table;
    table.exportRoot(fake(0));
    EXPECT_EQ(table.exported(0), fake(0));
    const HandleTable::Outgoing again = table.send(fake(0));
    EXPECT_EQ(again.handle, 0u);
    EXPECT_FALSE(again.newExport);
    AIBinder* released = nullptr;
    EXPECT_EQ(table.release(0, 1, &released), HandleTable::Release::kStillHeld);
    EXPECT_EQ(table.release(0, 1, &released), HandleTable::Release::kLastHold);
    EXPECT_EQ(released, fake(0));
    EXPECT_TRUE(table.empty());
}

TEST(HandleTable, APeersBinderGoesBackAsThePeersOwnHandle) {
    HandleTable table;
    table.setImport(7, fake(1));
    EXPECT_EQ(table.imported(7), fake(1));
    const HandleTable::Outgoing out = table.send(fake(1));
    EXPECT_EQ(out.kind, ObjectKind::kReceiverBinder);
    EXPECT_EQ(out.handle, 7u);
    EXPECT_FALSE(out.newExport);
    // Sending it home exports nothing of ours.
    EXPECT_EQ(table.exported(7), nullptr);
    EXPECT_FALSE(table.hasExports());
}

TEST(HandleTable, AnImportGivesBackEveryHoldOnceAndOnlyOnce) {
    const struct {
        const char* name;
        int extraHolds;
        bool replaced;
    } cases[] = {
        {"held once", 0, false},
        {"handed over three times", 2, false},
        // An earlier binder for the handle was on its way out when the peer sent it again: the
        // new binder takes over its holds, and the earlier one gives back none.
        {"replaced while going", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandleTable table;
        table.setImport(3, fake(1));
        for (int i = 0; i < c.extraHolds; ++i) table.addImportHold(3);
        uint32_t expected = 1 + static_cast<uint32_t>(c.extraHolds);
        AIBinder* last = fake(1);
        if (c.replaced) {
            table.setImport(3, fake(2));
            ++expected;
            last = fake(2);
            EXPECT_EQ(table.forgetImport(3, fake(1)), 0u);
            // The one going is no longer the peer's binder here.
            EXPECT_EQ(table.send(fake(1)).kind, ObjectKind::kSenderBinder);
        }
        EXPECT_EQ(table.imported(3), last);
        EXPECT_EQ(table.send(last).kind, ObjectKind::kReceiverBinder);
        EXPECT_EQ(table.forgetImport(3, last), expected);
        EXPECT_EQ(table.forgetImport(3, last), 0u);
        EXPECT_EQ(table.imported(3), nullptr);
    }
}

TEST(HandleTable, TakeAllEmptiesTheTable) {
    HandleTable table;
    table.exportRoot(fake(0));
    table.send(fake(1));
    table.setImport(4, fake(2));
    std::vector<AIBinder*> exports;
    std::vector<AIBinder*> imports;
    table.takeAll(&exports, &imports);
    EXPECT_EQ(exports.size(), 2u);
    EXPECT_EQ(imports, std::vector<AIBinder*>{fake(2)});
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.exported(0), nullptr);
    EXPECT_EQ(table.forgetImport(4, fake(2)), 0u);
    // A binder sent after the end is a new export, not a leftover.
    EXPECT_TRUE(table.send(fake(1)).newExport);
}

}  // namespace
}  // namespace zq_test
