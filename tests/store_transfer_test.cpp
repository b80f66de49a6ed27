// A store's state out to JSON and into a new store: lossless, and refusing what it cannot load.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "simulator/FactoryStore.h"
#include "simulator/StoreJson.h"
#include "simulator/StoreTransfer.h"

#include "support/TemporaryFolder.h"

namespace zqfactory {

bool operator==(const StoreEntry& a, const StoreEntry& b) {
    return std::tie(a.space, a.id, a.key, a.value) == std::tie(b.space, b.id, b.key, b.value);
}
bool operator==(const FmdLogEntry& a, const FmdLogEntry& b) {
    return std::tie(a.seq, a.kind, a.summary) == std::tie(b.seq, b.kind, b.summary);
}
void PrintTo(const StoreEntry& e, std::ostream* out) {
    *out << spaceName(e.space) << " " << e.id << " '" << e.key << "' (" << e.value.size()
         << " bytes)";
}
void PrintTo(const FmdLogEntry& e, std::ostream* out) {
    *out << "#" << e.seq << " " << e.kind << ": " << e.summary;
}

}  // namespace zqfactory

namespace zq_test {
namespace {

using namespace zqfactory;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every space, and the texts and bytes JSON strings cannot carry as they are.
StoreContents awkwardContents() {
    StoreContents contents;
    int64_t id = 0;
    for (Space space : allSpaces()) {
        contents.entries.push_back({space, id++, "plain", bytesOf("SN-0042")});
    }
    const std::string notUtf8[] = {
        "\xff\xfe"
        "ab",                // bytes no UTF-8 text starts with
        "\xc0\x80",          // an overlong NUL
        "\xed\xa0\x80",      // a UTF-16 surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "caf\xc3",           // cut in the middle of a character
    };
    for (const std::string& text : notUtf8) {
        contents.entries.push_back({Space::kNvItem, id++, text, bytesOf(text)});
    }
    contents.entries.push_back({Space::kOemInfo, INT64_MIN, "", Bytes{}});
    contents.entries.push_back({Space::kOemInfo, INT64_MAX, std::string("a\0b", 3), Bytes{0, 0}});
    contents.entries.push_back(
        {Space::kSocInfo, 1, "\xf0\x9f\x94\xa7 \xc3\xa9", bytesOf("\"quoted\"\n\ttab\\")});
    contents.fmdLog = {{1, "data", "ints 1,0,0, 1 events"},
                       {5, "operation\xff", "strValue1: \"\xe2\x82\xac\x80\""}};
    return contents;
}

class StoreTransfer : public ::testing::Test {
protected:
    void SetUp() override { folder = zq_test::makeTemporaryFolder("store-transfer-test"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string file(const std::string& name) const { return folder + "/" + name; }

    static StoreContents contentsOf(const std::string& path) {
        auto store = FactoryStore::open(path, FactoryStore::Create::kNever);
        EXPECT_TRUE(store.ok()) << store.error();
        if (!store.ok()) return {};
        Stored<StoreContents> contents = (*store)->contents();
        EXPECT_TRUE(contents.ok()) << contents.error();
        return contents.ok() ? *contents : StoreContents{};
    }

    std::string folder;
};

TEST_F(StoreTransfer, ARoundTripKeepsEveryByte) {
    const StoreContents original = awkwardContents();
    const std::string json = contentsToJson(original);
    // Readable where the bytes are text, hex where they are not.
    EXPECT_NE(json.find("\"value\": \"SN-0042\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"keyHex\": \"fffe6162\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"kindHex\": \"6f7065726174696f6eff\""), std::string::npos) << json;

    const std::string first = file("first.db");
    ASSERT_EQ(importStore(first, json, false).end, TransferResult::End::kDone);
    std::string exported;
    TransferResult result = exportStore(first, &exported);
    ASSERT_EQ(result.end, TransferResult::End::kDone) << result.message;
    // Exports come in the store's order, so a second round gives the same text.
    const std::string second = file("second.db");
    ASSERT_EQ(importStore(second, exported, false).end, TransferResult::End::kDone);
    std::string again;
    ASSERT_EQ(exportStore(second, &again).end, TransferResult::End::kDone);
    EXPECT_EQ(again, exported);

    StoreContents back;
    std::string error;
    ASSERT_TRUE(contentsFromJson(exported, &back, &error)) << error;
    StoreContents stored = contentsOf(first);
    for (const StoreContents* contents : {&back, &stored}) {
        EXPECT_EQ(contents->fmdLog, original.fmdLog);
        // The store gives its entries in its own order.
        EXPECT_EQ(contents->entries.size(), original.entries.size());
        for (const StoreEntry& entry : original.entries) {
            EXPECT_NE(std::find(contents->entries.begin(), contents->entries.end(), entry),
                      contents->entries.end())
                << ::testing::PrintToString(entry);
        }
    }

    // The log goes on after the highest number imported.
    auto store = FactoryStore::open(first, FactoryStore::Create::kNever);
    ASSERT_TRUE(store.ok()) << store.error();
    ASSERT_TRUE((*store)->appendFmdLog("data", "next").ok());
    Stored<StoreContents> after = (*store)->contents();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->fmdLog.back().seq, 6);
}

TEST_F(StoreTransfer, AnExportThatIsNotWholeIsRefused) {
    const auto entry = [](const std::string& fields) {
        return "{\"zqfactoryStore\": 1, \"entries\": [{" + fields + "}], \"fmdLog\": []}";
    };
    const auto logEntry = [](const std::string& fields) {
        return "{\"zqfactoryStore\": 1, \"entries\": [], \"fmdLog\": [" + fields + "]}";
    };
    const struct {
        std::string json;
        const char* says;
    } cases[] = {
        {"{\"zqfactoryStore\": 1, \"entries\": [", "not valid JSON"},
        {"[]", "not a store export"},
        {"{\"entries\": [], \"fmdLog\": []}", "has no 'zqfactoryStore'"},
        {"{\"zqfactoryStore\": 2, \"entries\": [], \"fmdLog\": []}", "has format 2"},
        {"{\"zqfactoryStore\": 1, \"entries\": []}", "no list 'fmdLog'"},
        {"{\"zqfactoryStore\": 1, \"entries\": {}, \"fmdLog\": []}", "no list 'entries'"},
        {"{\"zqfactoryStore\": 1, \"entries\": [], \"fmdLog\": [], \"more\": 1}",
         "unknown field 'more'"},
        {entry("\"space\": \"nowhere\", \"id\": 1, \"key\": \"\", \"value\": \"\""),
         "unknown space 'nowhere'"},
        {entry("\"space\": \"setting\", \"id\": 1.5, \"key\": \"\", \"value\": \"\""),
         "'id' is not an integer"},
        {entry("\"space\": \"setting\", \"id\": 9223372036854775808, \"key\": \"\", \"value\": "
               "\"\""),
         "'id' is out of range"},
        {entry("\"space\": \"setting\", \"id\": 1, \"value\": \"\""), "has no 'key'"},
        {entry("\"space\": \"setting\", \"id\": 1, \"key\": \"\", \"value\": \"\", "
               "\"valueHex\": \"\""),
         "has both 'value' and 'valueHex'"},
        {entry("\"space\": \"setting\", \"id\": 1, \"key\": \"\", \"valueHex\": \"abc\""),
         "'valueHex' is not hex bytes"},
        {entry("\"space\": \"setting\", \"id\": 1, \"key\": \"\", \"valueHex\": \"zz\""),
         "'valueHex' is not hex bytes"},
        {entry("\"space\": \"setting\", \"id\": 1, \"key\": 3, \"value\": \"\""),
         "'key' is not a string"},
        {entry("\"space\": \"setting\", \"id\": 1, \"key\": \"\", \"value\": \"\", \"x\": 0"),
         "unknown field 'x'"},
        {"{\"zqfactoryStore\": 1, \"entries\": [{\"space\": \"setting\", \"id\": 1, \"key\": "
         "\"k\", \"value\": \"a\"}, {\"space\": \"setting\", \"id\": 1, \"key\": \"k\", \"value\": "
         "\"b\"}], \"fmdLog\": []}",
         "entry 1 repeats setting 1 'k'"},
        {logEntry("{\"seq\": 0, \"kind\": \"data\", \"summary\": \"\"}"), "has seq 0"},
        {logEntry("{\"seq\": 2, \"kind\": \"data\", \"summary\": \"\"}, {\"seq\": 2, \"kind\": "
                  "\"data\", \"summary\": \"\"}"),
         "Fmd log entry 1 has seq 2"},
        {logEntry("{\"seq\": 1, \"summary\": \"\"}"), "Fmd log entry 0 has no 'kind'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        StoreContents contents;
        std::string error;
        EXPECT_FALSE(contentsFromJson(c.json, &contents, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Nothing is created from a refused export.
        const std::string path = file("refused.db");
        TransferResult result = importStore(path, c.json, false);
        EXPECT_EQ(result.end, TransferResult::End::kRefused);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(StoreTransfer, AnExistingStoreIsReplacedOnlyWhenAsked) {
    const std::string path = file("factory.db");
    {
        auto store = FactoryStore::open(path, FactoryStore::Create::kIfMissing);
        ASSERT_TRUE(store.ok());
        ASSERT_TRUE((*store)->putText(Space::kDeviceInfo, 1, "", "kept").ok());
        ASSERT_TRUE((*store)->appendFmdLog("data", "kept").ok());
    }
    StoreContents incoming;
    incoming.entries.push_back({Space::kTestResult, 3, "", bytesOf("PASS")});
    const std::string json = contentsToJson(incoming);

    TransferResult refused = importStore(path, json, false);
    EXPECT_EQ(refused.end, TransferResult::End::kRefused);
    EXPECT_NE(refused.message.find("already exists; give --force"), std::string::npos);
    EXPECT_EQ(contentsOf(path).entries.size(), 1u);

    {
        // A store another process holds is refused and left alone, --force or not.
        auto held = FactoryStore::open(path, FactoryStore::Create::kNever);
        ASSERT_TRUE(held.ok());
        TransferResult busy = importStore(path, json, true);
        EXPECT_EQ(busy.end, TransferResult::End::kStoreUnusable);
        EXPECT_NE(busy.message.find("in use by another process"), std::string::npos)
            << busy.message;
    }
    EXPECT_EQ(contentsOf(path).entries.size(), 1u);

    TransferResult replaced = importStore(path, json, true);
    ASSERT_EQ(replaced.end, TransferResult::End::kDone) << replaced.message;
    StoreContents now = contentsOf(path);
    EXPECT_EQ(now.entries, incoming.entries);
    EXPECT_TRUE(now.fmdLog.empty());
}

}  // namespace
}  // namespace zq_test
