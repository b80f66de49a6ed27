// The simulator's journal keeps the latest calls within a count and a size, whatever comes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/CallJournal.h"

namespace zq_test {
namespace {

using zqfactory::CallJournal;
using zqfactory::JournalEntry;
using zqfactory::Json;

JournalEntry call(const std::string& value) {
    JournalEntry entry;
    entry.method = "setDeviceInfo";
    entry.args = Json{{"item", 1}, {"value", value}};
    entry.result = 0;
    return entry;
}

std::vector<uint64_t> keptSequences(const CallJournal& journal) {
    std::vector<uint64_t> kept;
    for (const JournalEntry& entry : journal.select([](const JournalEntry&) { return true; })) {
        kept.push_back(entry.sequence);
    }
    return kept;
}

TEST(CallJournal, KeepsTheLatestCallsWithinItsCountAndSize) {
    const struct {
        const char* name;
        size_t limit;
        size_t byteLimit;
        std::vector<size_t> valueSizes;
        std::vector<uint64_t> kept;
    } cases[] = {
        {"within both", 4, 1 << 20, {10, 10, 10}, {1, 2, 3}},
        {"by count", 2, 1 << 20, {10, 10, 10, 10}, {3, 4}},
        {"by size", 100, 3000, {1000, 1000, 1000, 1000}, {3, 4}},
        // A call larger than the whole budget is still kept, alone.
        {"one too large", 100, 3000, {10, 10, 5000}, {3}},
        {"nothing kept", 0, 1 << 20, {10, 10}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallJournal journal(c.limit, c.byteLimit);
        for (size_t size : c.valueSizes) journal.record(call(std::string(size, 'x')));
        EXPECT_EQ(keptSequences(journal), c.kept);
        EXPECT_EQ(journal.received(), c.valueSizes.size());
    }
}

TEST(CallJournal, ClearingForgetsTheCallsButNotTheirNumbering) {
    CallJournal journal(10, 1 << 20);
    journal.record(call("a"));
    journal.record(call("b"));
    journal.clear();
    EXPECT_TRUE(keptSequences(journal).empty());
    // Room is made again after a clear: the size counted is what is kept.
    for (int i = 0; i < 10; ++i) journal.record(call("c"));
    EXPECT_EQ(keptSequences(journal).size(), 10u);
    EXPECT_EQ(keptSequences(journal).front(), 3u);
}

// A call is kept pending when it arrives; its answer takes that place, and only while the
// journal still keeps it.
TEST(CallJournal, AnAnswerTakesThePlaceOfItsPendingCall) {
    CallJournal journal(2, 1 << 20);
    JournalEntry first = call("a");
    first.pending = true;
    first = journal.record(first);
    const JournalEntry second = journal.record(call("b"));
    EXPECT_EQ(first.toJson()["pending"], true);
    EXPECT_FALSE(first.toJson().contains("ok"));
    EXPECT_NE(zqfactory::journalLine(first.toJson()).find("-> pending"), std::string::npos);

    first.result = 7;
    EXPECT_FALSE(journal.finish(first).pending);
    std::vector<JournalEntry> kept = journal.select([](const JournalEntry&) { return true; });
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].sequence, first.sequence);
    EXPECT_FALSE(kept[0].pending);
    EXPECT_EQ(kept[0].result, 7);

    // Answered after the journal has let it go: not kept again.
    journal.record(call("c"));
    journal.finish(first);
    EXPECT_EQ(keptSequences(journal), (std::vector<uint64_t>{2, 3}));
    journal.clear();
    journal.finish(second);
    EXPECT_TRUE(keptSequences(journal).empty());
}

}  // namespace
}  // namespace zq_test
