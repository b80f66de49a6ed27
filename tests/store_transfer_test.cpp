// A store's state out to JSON and into a new store: lossless, and refusing what it cannot load.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include "simulator/FactoryStore.h"
#include "simulator/StoreJson.h"
#include "simulator/StoreTransfer.h"

#include "support/TemporaryFolder.h"

namespace zqfactory {

static bool operator==(const StoreEntry& a, const StoreEntry& b) {
    return std::tie(a.space, a.id, a.key, a.value) == std::tie(b.space, b.id, b.key, b.value);
}
static bool operator==(const FmdLogEntry& a, const FmdLogEntry& b) {
    return std::tie(a.seq, a.kind, a.summary) == std::tie(b.seq, b.kind, b.summary);
}
static void PrintTo(const StoreEntry& e, std::ostream* out) {
    *out << spaceName(e.space) << " " << e.id << " '" << e.key << "' (" << e.value.size()
         << " bytes)";
}
static void PrintTo(const FmdLogEntry& e, std::ostream* out) {
    *out << "#" << e.seq << " " << e.kind << ": " << e.summary;
}

}  // namespace zqfactory

namespace zq_test {
namespace {

using namespace zqfactory;

// Copies the characters one for one with no terminator, so an embedded NUL or invalid UTF-8
// reaches the store unchanged.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every space, each entry as the service keeps it, and the bytes JSON strings cannot carry as
// they are: in OEM blocks, which are bytes (text on the interface is always UTF-8).
StoreContents awkwardContents() {
    StoreContents contents;
    contents.entries = {
        {Space::kDeviceInfo, 8, "", bytesOf("SN-0042")},
        {Space::kTestResult, 3, "", bytesOf("camera: PASS")},
        {Space::kMmiResult, 4, "", bytesOf("-1")},
        {Space::kControlFlag, 2, "-7", bytesOf("on")},
        {Space::kSetting, 0, "background_debug_mode", bytesOf("2")},
        {Space::kSetting, 0, "background_debug_reason", bytesOf("field test")},
        {Space::kNvItem, 5, "plain", bytesOf("SN-0042")},
        {Space::kOemInfo, INT32_MIN, "-2147483648", Bytes{}},
        {Space::kOemInfo, INT32_MAX, "2147483647", Bytes{0, 0}},
        {Space::kSocInfo, 0, "\xf0\x9f\x94\xa7 \xc3\xa9", bytesOf("\"quoted\"\n\ttab\\")},
        {Space::kFmdEnvironment, 0, "station", bytesOf("A7")},
        {Space::kCommandResult, -1, "ls /", bytesOf("bin etc")},
    };
    const std::string notUtf8[] = {
        "\xff\xfe"
        "ab",                // bytes no UTF-8 text starts with
        "\xc0\x80",          // an overlong NUL
        "\xe0\x80\x80",      // an overlong three-byte form
        "\xed\xa0\x80",      // a UTF-16 surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "caf\xc3",           // cut in the middle of a character
        std::string("a\0b", 3),
    };
    int32_t id = 0;
    for (const std::string& text : notUtf8) {
        contents.entries.push_back({Space::kOemInfo, id++, "0", bytesOf(text)});
    }
    contents.entries.push_back({Space::kNvItem, 6, std::string("a\0b", 3), bytesOf("zero")});
    contents.fmdLog = {{1, "data", "ints 1,0,0, 1 events"},
                       {5, "operation", "strValue1: \"\xe2\x82\xac\x80\""}};
    return contents;
}

class StoreTransfer : public ::testing::Test {
protected:
    void SetUp() override { folder = zq_test::makeTemporaryFolder("store-transfer-test"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string file(const std::string& name) const { return folder + "/" + name; }

    // Reads a whole store and closes it again on return, which leaves the path free for the next
    // import. A failure is recorded with EXPECT, as ASSERT cannot be used in a function that
    // returns a value, and yields empty contents.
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
    EXPECT_NE(json.find("\"valueHex\": \"fffe6162\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"valueHex\": \"e08080\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"summaryHex\": \"73747256616c7565313a2022e282ac8022\""),
              std::string::npos)
        << json;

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
        {"{\"zqfactoryStore\": 1, \"entries\": [{\"space\": \"nv_item\", \"id\": 1, \"key\": "
         "\"k\", \"value\": \"a\"}, {\"space\": \"nv_item\", \"id\": 1, \"key\": \"k\", \"value\": "
         "\"b\"}], \"fmdLog\": []}",
         "entry 1 repeats nv_item 1 'k'"},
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

// An import is refused, with what is wrong and where, when the service would answer what it
// holds falsely or not at all; nothing is written, a new store's folders included, and an
// existing store keeps what it held even with --force.
TEST_F(StoreTransfer, AnImportTheServiceWouldMisreadIsRefused) {
    const auto document = [](const std::string& entries, const std::string& log = "") {
        return "{\"zqfactoryStore\": 1, \"entries\": [" + entries + "], \"fmdLog\": [" + log + "]}";
    };
    const auto entry = [](const std::string& space, const std::string& id, const std::string& key,
                          const std::string& value) {
        return "{\"space\": \"" + space + "\", \"id\": " + id +
               ", \"key\": " + ::nlohmann::json(key).dump() + ", " + value + "}";
    };
    const auto text = [](const std::string& value) {
        return "\"value\": " + ::nlohmann::json(value).dump();
    };
    const auto logEntry = [](const std::string& seq, const std::string& kind) {
        return "{\"seq\": " + seq + ", \"kind\": \"" + kind + "\", \"summary\": \"\"}";
    };
    const std::string mib(1024 * 1024, 'v');
    const struct {
        std::string json;
        std::string says;
    } cases[] = {
        // Read strictly: a syntax error by its line and column, a key given twice by its path.
        {"{\"zqfactoryStore\": 1,\n \"entries\": [\n  {\"space\" \"setting\"}]}",
         "not valid JSON: parse error at line 3, column 20"},
        {document(entry("device_info", "1", "", "\"value\": \"a\", \"value\": \"b\"")),
         "'entries[0].value' is given twice"},
        {"{\"zqfactoryStore\": 1, \"entries\": [], \"entries\": [], \"fmdLog\": []}",
         "'entries' is given twice"},
        // Settings are numbers as the service writes them, within what their methods take.
        {document(entry("setting", "0", "background_debug_mode", text("notanumber"))),
         "entry 0 (setting 0) has value \"notanumber\"; getBackgroundDebugMode reads an integer "
         "from 0 to 2 there, in decimal"},
        {document(entry("setting", "0", "background_debug_mode", text("3"))),
         "getBackgroundDebugMode reads an integer from 0 to 2"},
        {document(entry("setting", "0", "light_sleep", text("01"))),
         "has value \"01\"; setLightSleep reads an integer from 0 to 1"},
        {document(entry("setting", "0", "fuse_state", text("2147483648"))),
         "getFuseState reads an int32 there"},
        {document(entry("setting", "0", "colour", text("1"))),
         "has key \"colour\", which is no setting (the settings: manufacture_mode, fuse_state"},
        {document(entry("setting", "1", "fuse_state", text("1"))),
         "has id 1; setting entries all have id 0"},
        {document(entry("mmi_result", "4", "", text("pass"))),
         "getMmiDeviceFeaturesCheckResult reads an int32"},
        // Ids and keys are what the methods take.
        {document(entry("device_info", "2147483648", "", text("x"))),
         "has id 2147483648; getDeviceInfo takes it as an int32"},
        {document(entry("oem_info", "-2147483649", "0", "\"valueHex\": \"00\"")),
         "has id -2147483649; oeminfo_Read_reused takes it as an int32"},
        {document(entry("device_info", "8", "serial", text("x"))),
         "has key \"serial\"; in device_info the key is empty"},
        {document(entry("control_flag", "2", "01", text("on"))),
         "has key \"01\"; in control_flag the key is the index, an int32 in decimal"},
        {document(entry("oem_info", "16", "first", "\"valueHex\": \"00\"")),
         "in oem_info the key is the sub-id"},
        {document(entry("soc_info", "0", "", text("x"))),
         "has the empty key, which rtSetSocInfo refuses"},
        // Values are no longer than what reads them back can carry.
        {document(entry("oem_info", "16", "0",
                        "\"valueHex\": \"" + std::string(2 * (64 * 1024 + 1), '0') + "\"")),
         "entry 0 (oem_info 16) has a block of 65537 bytes; an OEM block holds at most 65536"},
        // Two bytes a character on the wire, as on a device.
        {document(entry("device_info", "8", "", text(std::string(1024 * 1024 - 8, 'v')))),
         "has a value of 1048568 bytes, which getDeviceInfo could not answer: one transaction "
         "carries at most 1040384 bytes (1 MiB less 8 KiB), and its reply would take more than "
         "that"},
        {document(entry("device_info", "8", "", text(std::string(520182, 'v')))),
         "has a value of 520182 bytes, which getDeviceInfo could not answer"},
        // Text that travels as a string is valid UTF-8, as a device refuses any other.
        {document(entry("nv_item", "6", "raw", "\"valueHex\": \"fffe6162\"")),
         "entry 0 (nv_item 6) has a value (not UTF-8) hex fffe6162, which nv_common_read could "
         "not answer: it is not valid UTF-8, and a device refuses a string that is not"},
        {document(R"({"space": "nv_item", "id": 6, "keyHex": "ff", "value": "x"})"),
         "which nv_common_read could not carry: it is not valid UTF-8"},
        {document(entry("nv_item", "8", "k", text(mib + "v"))),
         "has a value of 1048577 bytes, which nv_common_read could not answer"},
        {document(entry("command_result", "0", "ls", text(mib))),
         "has a command and output of 1048578 bytes, which setCommandResult could not carry"},
        // The Fmd log: numbers the log can go on from, kinds the service writes.
        {document("", logEntry("9223372036854775807", "data")),
         "Fmd log entry 0 has seq 9223372036854775807; seq numbers run from 1 to "
         "9007199254740992"},
        {document("", logEntry("1", "notes")),
         "Fmd log entry 0 has kind \"notes\"; the log holds \"data\" (sendFmdData) and "
         "\"operation\""},
    };
    const std::string existing = file("existing.db");
    StoreContents held;
    held.entries.push_back({Space::kDeviceInfo, 1, "", bytesOf("kept")});
    ASSERT_EQ(importStore(existing, contentsToJson(held), false).end, TransferResult::End::kDone);
    const std::string fresh = file("new/folder/factory.db");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const TransferResult refused = importStore(fresh, c.json, false);
        EXPECT_EQ(refused.end, TransferResult::End::kRefused);
        EXPECT_NE(refused.message.find(c.says), std::string::npos) << refused.message;
        EXPECT_FALSE(std::filesystem::exists(file("new"))) << "not even its folder is made";
        EXPECT_EQ(importStore(existing, c.json, true).end, TransferResult::End::kRefused);
        EXPECT_EQ(contentsOf(existing).entries, held.entries);
    }

    // What the limits let through imports: a value whose reply just fits, a full OEM block.
    StoreContents fitting;
    fitting.entries = {{Space::kDeviceInfo, 8, "", Bytes(520181, 'v')},
                       {Space::kOemInfo, 16, "0", Bytes(64 * 1024, 0xff)}};
    fitting.fmdLog = {{int64_t{1} << 53, "operation", ""}};
    const TransferResult imported = importStore(fresh, contentsToJson(fitting), false);
    EXPECT_EQ(imported.end, TransferResult::End::kDone) << imported.message;
}

// Every file of a folder, with its size and a hash of its bytes.
std::map<std::string, std::pair<size_t, size_t>> filesIn(const std::string& folder) {
    std::map<std::string, std::pair<size_t, size_t>> files;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(item.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        files[item.path().filename().string()] = {bytes.size(), std::hash<std::string>()(bytes)};
    }
    return files;
}

// An export reads a store as it is and writes nothing: no upgrade of an older layout, no
// folding in of the log a killed service left, no file beside it.
TEST_F(StoreTransfer, AnExportWritesNothing) {
    const std::string old = file("layout0.db");
    std::filesystem::copy_file(std::string(STORE_FIXTURES) + "/factory-store-layout0.db", old);
    const auto untouched = filesIn(folder);
    std::string json;
    TransferResult exported = exportStore(old, &json);
    ASSERT_EQ(exported.end, TransferResult::End::kDone) << exported.message;
    EXPECT_EQ(filesIn(folder), untouched);
    // All of it, the older store's text that is not UTF-8 as hex; that text no service can
    // answer, so an import names it.
    const ::nlohmann::json document = ::nlohmann::json::parse(json);
    EXPECT_EQ(document["entries"].size(), 16u);
    EXPECT_EQ(document["fmdLog"].size(), 2u);
    EXPECT_NE(json.find("\"valueHex\": \"fffe6162\""), std::string::npos) << json;
    StoreContents contents;
    std::string error;
    EXPECT_FALSE(contentsFromJson(json, &contents, &error));
    EXPECT_NE(error.find("(nv_item 6) has a value (not UTF-8) hex fffe6162"), std::string::npos)
        << error;

    // A service killed after a write leaves it in the store's log, where the export finds it.
    const std::string killed = file("killed.db");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto store = FactoryStore::open(killed, FactoryStore::Create::kIfMissing);
        const bool written =
            store.ok() && (*store)->putText(Space::kDeviceInfo, 8, "", "SN-after-kill").ok();
        _exit(written ? 0 : 1);  // as a kill would: nothing is closed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(std::filesystem::exists(killed + "-wal"));
    const auto killedFiles = filesIn(folder);
    ASSERT_EQ(exportStore(killed, &json).end, TransferResult::End::kDone);
    EXPECT_NE(json.find("SN-after-kill"), std::string::npos) << json;
    EXPECT_EQ(filesIn(folder), killedFiles);

    // What is not a store is refused, and said to be none; a path with nothing there is not
    // made a store.
    const std::string absent = file("absent.db");
    TransferResult refused = exportStore(absent, &json);
    EXPECT_EQ(refused.end, TransferResult::End::kStoreUnusable);
    EXPECT_NE(refused.message.find("there is no store at " + absent), std::string::npos)
        << refused.message;
    EXPECT_FALSE(std::filesystem::exists(absent));
    const std::string empty = file("empty.db");
    std::ofstream(empty).close();
    refused = exportStore(empty, &json);
    EXPECT_EQ(refused.end, TransferResult::End::kStoreUnusable);
    EXPECT_NE(refused.message.find("is no zqfactory store"), std::string::npos) << refused.message;
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    // An entry of a kind this zqfactory does not know would be left out: the export would
    // pass for the whole store.
    const std::string unknown = file("unknown.db");
    ASSERT_TRUE(FactoryStore::open(unknown, FactoryStore::Create::kIfMissing).ok());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(unknown.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "INSERT INTO entries VALUES ('device_info', 1, '', x'41'),"
                               " ('later_kind', 2, '', x'42')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    refused = exportStore(unknown, &json);
    EXPECT_EQ(refused.end, TransferResult::End::kStoreUnusable);
    EXPECT_NE(refused.message.find("holds entries of an unknown kind 'later_kind'"),
              std::string::npos)
        << refused.message;
    // A store that opens and reads whole, but fails its integrity check: a table dropped from
    // the schema alone leaves its page used by nothing.
    const std::string damaged = file("damaged.db");
    ASSERT_TRUE(FactoryStore::open(damaged, FactoryStore::Create::kIfMissing).ok());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(damaged.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "INSERT INTO entries VALUES ('device_info', 1, '', x'41');"
                               " CREATE TABLE dropped (x); PRAGMA writable_schema = ON;"
                               " DELETE FROM sqlite_master WHERE name = 'dropped'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    refused = exportStore(damaged, &json);
    EXPECT_EQ(refused.end, TransferResult::End::kStoreUnusable);
    EXPECT_NE(refused.message.find("the store " + damaged + " is damaged (integrity_check: "),
              std::string::npos)
        << refused.message;
    {
        auto held = FactoryStore::open(old, FactoryStore::Create::kNever);
        ASSERT_TRUE(held.ok());
        refused = exportStore(old, &json);
        EXPECT_EQ(refused.end, TransferResult::End::kStoreUnusable);
        EXPECT_NE(refused.message.find("in use by another process"), std::string::npos)
            << refused.message;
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

    {
        // A damaged store of the older layout is refused as it is: not upgraded first, which
        // would write into what is left of it.
        const std::string old = file("damaged-layout0.db");
        std::filesystem::copy_file(std::string(STORE_FIXTURES) + "/factory-store-layout0.db", old);
        const auto size = std::filesystem::file_size(old);
        std::fstream(old, std::ios::in | std::ios::out | std::ios::binary)
            .seekp(4096)
            .write(std::string(size - 4096, '\xa5').data(),
                   static_cast<std::streamsize>(size - 4096));
        const auto untouched = filesIn(folder);
        TransferResult damaged = importStore(old, json, true);
        EXPECT_EQ(damaged.end, TransferResult::End::kStoreUnusable);
        EXPECT_NE(damaged.message.find(old + " is damaged"), std::string::npos) << damaged.message;
        EXPECT_EQ(filesIn(folder), untouched);
        std::filesystem::remove(old);
    }

    TransferResult replaced = importStore(path, json, true);
    ASSERT_EQ(replaced.end, TransferResult::End::kDone) << replaced.message;
    StoreContents now = contentsOf(path);
    EXPECT_EQ(now.entries, incoming.entries);
    EXPECT_TRUE(now.fmdLog.empty());
}

}  // namespace
}  // namespace zq_test
