// The simulator's store and service in-process, with faults put into the store's file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "simulator/FactoryStore.h"
#include "simulator/SimulatedFactoryService.h"

#include "support/TemporaryFolder.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

using namespace zqfactory;
using Status = ::ndk::ScopedAStatus;

class SimulatorStore : public ::testing::Test {
protected:
    void SetUp() override { folder = zq_test::makeTemporaryFolder("factory-store-test"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string file(const std::string& name) const { return folder + "/" + name; }

    // Creates the file when it is missing. A failure is recorded without stopping the test,
    // because gtest's ASSERT macros need a void function, and the caller gets null. Tests that
    // expect a refusal call FactoryStore::open themselves, since this helper would count the
    // refusal as a failure.
    static std::unique_ptr<FactoryStore> open(const std::string& path) {
        Stored<std::unique_ptr<FactoryStore>> store =
            FactoryStore::open(path, FactoryStore::Create::kIfMissing);
        EXPECT_TRUE(store.ok()) << store.error();
        return store.ok() ? std::move(*store) : nullptr;
    }

    // Runs SQL on a store file that no service holds.
    static void runSql(const std::string& path, const std::string& sql) {
        // sqlite3_open creates a missing file, which the blocked.db case relies on to start from a
        // file the store has not seen. A failed ASSERT leaves this helper and not the test that
        // called it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        // One string may hold several statements separated by semicolons; sqlite3_exec runs them
        // in order and stops at the first error. The message stays null on success, and
        // sqlite3_free accepts null.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message != nullptr ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // Reads the layout number straight from the file, without the store's own code. SQLite answers
    // 0 for a file where it was not set, so -1 is kept for a query that gave no row.
    static int64_t userVersion(const std::string& path) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
        const int64_t version =
            sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        // The statement goes first: sqlite3_close refuses to close a connection that still has an
        // unfinalized statement.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return version;
    }

    // Overwrites every page after the first (which holds the schema) with garbage, as a
    // failing disk or a stray write would.
    static void corruptTables(const std::string& path) {
        const auto size = std::filesystem::file_size(path);
        // Also keeps the unsigned subtraction below from wrapping. A file of 12288 bytes gets 8192
        // bytes of garbage from offset 4096 and keeps its length.
        ASSERT_GT(size, 4096u);
        // Opening for both reading and writing keeps the present content; std::ios::out alone
        // would truncate the file and lose the first page.
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(4096);
        out << std::string(size - 4096, '\xa5');
    }

    std::string folder;
};

// Returns the dump's text and hands its status back through the pointer, so a test can check both.
// The dump finishes before reading starts, on the same thread, so its text has to fit in the
// pipe's buffer.
std::string dumpOf(SimulatedFactoryService& service, binder_status_t* status) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    *status = service.dump(fds[1], nullptr, 0);
    // With the write end closed, read returns 0 once the text is drained. Left open, the loop
    // below would wait forever for more.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // The count is signed so that a read error, -1, ends the loop just as the end of the text
    // does.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    close(fds[0]);
    return text;
}

// Every method of the simulator that reads or writes the store.
struct StoreCall {
    // Shown in failure traces, and also searched for "erase" to leave calls out of the
    // dropped-writes fault, so renaming an entry can change which cases run.
    const char* name;
    // Marks the calls that the dropped-writes fault applies to; a pure read would not notice that
    // fault and would succeed.
    bool writes;
    std::function<Status(SimulatedFactoryService&)> call;
};

// A call whose result is not looked at, only its status.
template <typename Result, typename Call>
std::function<Status(SimulatedFactoryService&)> discarding(Call call) {
    // The callable is copied into the closure, which outlives this function. Result has to be
    // named by the caller because the lambdas take auto pointers, from which it can't be deduced.
    // It is created anew for each call, so no answer carries over to the next.
    return [call](SimulatedFactoryService& service) {
        Result result{};
        return call(service, &result);
    };
}

// The table is built on first use and shared afterwards. The ids and names in the keyed reads
// match what EveryStoreFailureIsAnError seeds, such as device info 5, test result 3 and "imei"
// under 5, so change both places together. A method added here is run against the faults without
// further code.
const std::vector<StoreCall>& storeCalls() {
    static const std::vector<StoreCall> calls = {
        {"getDeviceInfo", false,
         discarding<IFacIntStr>([](auto& s, auto* r) { return s.getDeviceInfo(5, r); })},
        {"getTestResult", false,
         discarding<IFacIntStr>([](auto& s, auto* r) { return s.getTestResult(3, r); })},
        {"getMmiDeviceFeaturesCheckResult", false, discarding<int32_t>([](auto& s, auto* r) {
             return s.getMmiDeviceFeaturesCheckResult(4, r);
         })},
        {"getMmiDeviceSelfCheckResult", false,
         discarding<IFacIntStr>([](auto& s, auto* r) { return s.getMmiDeviceSelfCheckResult(r); })},
        {"getControlFlag", false,
         discarding<IFacIntStr>([](auto& s, auto* r) { return s.getControlFlag(2, 1, r); })},
        {"getManufactureMode", false,
         discarding<int32_t>([](auto& s, auto* r) { return s.getManufactureMode(r); })},
        {"getBackgroundDebugMode", false,
         discarding<int32_t>([](auto& s, auto* r) { return s.getBackgroundDebugMode(r); })},
        {"getFuseState", false,
         discarding<int32_t>([](auto& s, auto* r) { return s.getFuseState(r); })},
        {"nv_common_read", false, discarding<IFacIntStr>([](auto& s, auto* r) {
             return s.nv_common_read(5, "imei", 64, r);
         })},
        {"oeminfo_Read", false,
         discarding<IFacIntByte>([](auto& s, auto* r) { return s.oeminfo_Read(7, 64, r); })},
        {"oeminfo_Read_reused", false, discarding<IFacIntByte>([](auto& s, auto* r) {
             return s.oeminfo_Read_reused(7, 1, 64, r);
         })},
        {"oeminfo_getinfo", false,
         discarding<IOemIntIntInt>([](auto& s, auto* r) { return s.oeminfo_getinfo(7, r); })},
        {"rtGetSocInfo", false,
         discarding<IFacIntStr>([](auto& s, auto* r) { return s.rtGetSocInfo("bin", r); })},
        {"setDeviceInfo", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.setDeviceInfo(5, "SN-2", r); })},
        {"setTestResult", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.setTestResult(3, "FAIL", r); })},
        {"setMmiResult", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.setMmiResult(4, 0, r); })},
        {"setControlFlag", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.setControlFlag(2, "off", 1, r); })},
        {"setCommandResult", true, discarding<IFacIntStr>([](auto& s, auto* r) {
             return s.setCommandResult("ls", "bin", 0, r);
         })},
        {"setBackgroundDebugMode", true, discarding<int32_t>([](auto& s, auto* r) {
             return s.setBackgroundDebugMode(1, "why", r);
         })},
        {"setLightSleep", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.setLightSleep(1, r); })},
        {"lockBigCpu", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.lockBigCpu(1, r); })},
        {"nv_common_write", true, discarding<int32_t>([](auto& s, auto* r) {
             // The third argument is the length of the text, 2 for "35", and has to be kept in
             // step with it. The oeminfo writes below pass the length of their bytes in the same
             // way.
             return s.nv_common_write(5, "imei", 2, "35", r);
         })},
        {"oeminfo_write", true, discarding<int32_t>([](auto& s, auto* r) {
             return s.oeminfo_write(7, 2, {1, 2}, r);
         })},
        {"oeminfo_write_reused", true, discarding<int32_t>([](auto& s, auto* r) {
             return s.oeminfo_write_reused(7, 1, 1, {3}, r);
         })},
        {"oeminfo_erase", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.oeminfo_erase(7, r); })},
        {"oeminfo_erase_reused", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.oeminfo_erase_reused(7, 1, r); })},
        {"rtSetSocInfo", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.rtSetSocInfo("bin", "speed-1", r); })},
        {"operationFmdEnvironment set", true, discarding<int32_t>([](auto& s, auto* r) {
             // The first argument picks the operation, 0 to set and 1 to erase, so the method has
             // two entries to cover both paths.
             return s.operationFmdEnvironment(0, "station", "B", r);
         })},
        {"operationFmdEnvironment erase", true, discarding<int32_t>([](auto& s, auto* r) {
             return s.operationFmdEnvironment(1, "station", "", r);
         })},
        {"sendFmdData", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.sendFmdData(FmdMsg(), r); })},
        {"sendFmdOperation", true,
         discarding<int32_t>([](auto& s, auto* r) { return s.sendFmdOperation(FmdCmdData(), r); })},
        {"usbPlugControl", true,
         discarding<IFacIntStr>([](auto& s, auto* r) { return s.usbPlugControl("plug", r); })},
        {"rtWatchdogCtrl", true,
         discarding<IFacIntStr>([](auto& s, auto* r) { return s.rtWatchdogCtrl("start", r); })},
        {"rtJtagCtrl", true,
         discarding<IFacIntStr>([](auto& s, auto* r) { return s.rtJtagCtrl("unlock", r); })},
    };
    return calls;
}

TEST_F(SimulatorStore, EveryStoreFailureIsAnError) {
    // A store where every read finds something, so "not set" or a default would be wrong.
    const std::string seeded = file("seeded.db");
    {
        auto service = ::ndk::SharedRefBase::make<SimulatedFactoryService>(open(seeded));
        int32_t done = 0;
        IFacIntStr answer;
        ASSERT_TRUE(service->setDeviceInfo(5, "SN-1", &done).isOk());
        ASSERT_TRUE(service->setTestResult(3, "PASS", &done).isOk());
        ASSERT_TRUE(service->setMmiResult(4, 1, &done).isOk());
        ASSERT_TRUE(service->setControlFlag(2, "on", 1, &done).isOk());
        ASSERT_TRUE(service->setBackgroundDebugMode(2, "field", &done).isOk());
        ASSERT_TRUE(service->nv_common_write(5, "imei", 3, "356", &done).isOk());
        ASSERT_TRUE(service->oeminfo_write(7, 4, {0xde, 0xad, 0xbe, 0xef}, &done).isOk());
        ASSERT_TRUE(service->oeminfo_write_reused(7, 1, 1, {0x01}, &done).isOk());
        ASSERT_TRUE(service->rtSetSocInfo("bin", "speed-3", &done).isOk());
        ASSERT_TRUE(service->operationFmdEnvironment(0, "station", "A", &done).isOk());
        ASSERT_TRUE(service->sendFmdData(FmdMsg(), &done).isOk());
    }
    // A fault, what it does to a store file, and what the answer must say.
    const struct {
        const char* fault;
        std::function<void(const std::string&)> inject;
        bool onlyWrites;
        const char* says;
    } faults[] = {
        {"healthy", [](const std::string&) {}, false, nullptr},
        {"corrupted pages", corruptTables, false, "database disk image is malformed"},
        // Triggers that drop every write: the statement succeeds but keeps nothing.
        {"writes dropped",
         [](const std::string& path) {
             runSql(path,
                    "CREATE TRIGGER drop_inserts BEFORE INSERT ON entries BEGIN SELECT "
                    "RAISE(IGNORE); END; CREATE TRIGGER drop_updates BEFORE UPDATE ON entries "
                    "BEGIN SELECT RAISE(IGNORE); END; CREATE TRIGGER drop_log BEFORE INSERT ON "
                    "fmd_log BEGIN SELECT RAISE(IGNORE); END;");
         },
         true, "kept 0 rows instead of 1"},
    };
    for (const auto& fault : faults) {
        for (const StoreCall& call : storeCalls()) {
            if (fault.onlyWrites && !call.writes) continue;
            if (fault.onlyWrites && std::string(call.name).find("erase") != std::string::npos) {
                continue;  // an erase that removes nothing answers 0, which is its answer
            }
            SCOPED_TRACE(std::string(fault.fault) + ": " + call.name);
            const std::string path = file("case.db");
            std::filesystem::remove(path);
            std::filesystem::copy_file(seeded, path);
            fault.inject(path);
            auto service = ::ndk::SharedRefBase::make<SimulatedFactoryService>(open(path));
            Status status = call.call(*service);
            if (fault.says == nullptr) {
                EXPECT_TRUE(status.isOk()) << status.getDescription();
                continue;
            }
            EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC) << status.getDescription();
            EXPECT_EQ(status.getServiceSpecificError(), SimulatedFactoryService::kErrorStore);
            EXPECT_NE(std::string(status.getMessage()).find(fault.says), std::string::npos)
                << status.getMessage();
        }
    }
}

TEST_F(SimulatorStore, TheDebugModeAndItsReasonChangeTogether) {
    const std::string path = file("factory.db");
    {
        auto service = ::ndk::SharedRefBase::make<SimulatedFactoryService>(open(path));
        int32_t done = 0;
        ASSERT_TRUE(service->setBackgroundDebugMode(2, "field", &done).isOk());
    }
    // The second of the two writes fails.
    runSql(path,
           "CREATE TRIGGER refuse_reason BEFORE UPDATE ON entries WHEN NEW.key = "
           "'background_debug_reason' BEGIN SELECT RAISE(ABORT, 'reason refused'); END;");
    auto service = ::ndk::SharedRefBase::make<SimulatedFactoryService>(open(path));
    int32_t done = 0;
    Status status = service->setBackgroundDebugMode(1, "bench", &done);
    EXPECT_EQ(status.getServiceSpecificError(), SimulatedFactoryService::kErrorStore);
    EXPECT_NE(std::string(status.getMessage()).find("reason refused"), std::string::npos);
    int32_t mode = 0;
    ASSERT_TRUE(service->getBackgroundDebugMode(&mode).isOk());
    EXPECT_EQ(mode, 2);
}

// oeminfo_getinfo counts the blocks of its id alone, and its int32 fields never wrap: 32769 full
// blocks of one id hold more than 2^31 bytes.
TEST_F(SimulatorStore, OemInfoCountsTheBlocksOfItsIdWithoutWrapping) {
    auto service = ::ndk::SharedRefBase::make<SimulatedFactoryService>(open(file("factory.db")));
    int32_t done = 0;
    ASSERT_TRUE(service->oeminfo_write_reused(7, 0, 2, {1, 2}, &done).isOk());
    ASSERT_TRUE(service
                    ->oeminfo_write_reused(
                        7, -1, SimulatedFactoryService::kMaxOemBlock,
                        std::vector<uint8_t>(SimulatedFactoryService::kMaxOemBlock), &done)
                    .isOk());
    ASSERT_TRUE(service->oeminfo_write_reused(8, 0, 3, {1, 2, 3}, &done).isOk());
    IOemIntIntInt info;
    ASSERT_TRUE(service->oeminfo_getinfo(7, &info).isOk());
    EXPECT_EQ(info.intValue1, 2);
    EXPECT_EQ(info.intValue2, 2 + SimulatedFactoryService::kMaxOemBlock);
    EXPECT_EQ(info.intValue3, SimulatedFactoryService::kMaxOemBlock);

    constexpr int32_t kMost = INT32_MAX;
    const struct {
        uint64_t count;
        int32_t field;
    } cases[] = {
        {0, 0},
        {5, 5},
        {uint64_t{kMost}, kMost},
        {uint64_t{kMost} + 1, kMost},
        {uint64_t{32769} * 65536, kMost},
        {(uint64_t{1} << 32) + 5, kMost},
        {UINT64_MAX, kMost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(SimulatedFactoryService::int32Field(c.count), c.field);
    }
}

TEST_F(SimulatorStore, ADumpOfAnUnreadableStoreSaysSoAndFails) {
    const std::string path = file("factory.db");
    {
        auto service = ::ndk::SharedRefBase::make<SimulatedFactoryService>(open(path));
        int32_t done = 0;
        ASSERT_TRUE(service->setDeviceInfo(5, "SN-1", &done).isOk());
        binder_status_t status = STATUS_UNKNOWN_ERROR;
        EXPECT_NE(dumpOf(*service, &status).find("device_info entries: 1"), std::string::npos);
        EXPECT_EQ(status, STATUS_OK);
    }
    corruptTables(path);
    auto service = ::ndk::SharedRefBase::make<SimulatedFactoryService>(open(path));
    binder_status_t status = STATUS_OK;
    const std::string text = dumpOf(*service, &status);
    EXPECT_NE(status, STATUS_OK);
    EXPECT_NE(text.find("the factory store failed"), std::string::npos) << text;
    EXPECT_NE(text.find("malformed"), std::string::npos) << text;
    EXPECT_EQ(text.find("entries: 0"), std::string::npos) << text;
}

TEST_F(SimulatorStore, ACheckFindsDamageAndNamesTheFile) {
    const std::string path = file("factory.db");
    {
        std::unique_ptr<FactoryStore> store = open(path);
        ASSERT_TRUE(store->putText(Space::kDeviceInfo, 5, "", "SN-1").ok());
        EXPECT_TRUE(store->check().ok()) << store->check().error();
    }
    corruptTables(path);
    std::unique_ptr<FactoryStore> store = open(path);
    Stored<Done> checked = store->check();
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().find(path + " is damaged"), std::string::npos) << checked.error();
    EXPECT_NE(checked.error().find("zqfactory store import"), std::string::npos);
}

TEST_F(SimulatorStore, ASecondOpenOfAHeldStoreIsRefused) {
    const std::string path = file("factory.db");
    std::unique_ptr<FactoryStore> first = open(path);
    ASSERT_TRUE(first->putText(Space::kDeviceInfo, 1, "", "x").ok());
    Stored<std::unique_ptr<FactoryStore>> second =
        FactoryStore::open(path, FactoryStore::Create::kIfMissing);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().find("in use by another process"), std::string::npos)
        << second.error();
    // The WAL index lives in the holder's memory, not in a file others could map.
    EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
    first.reset();
    EXPECT_TRUE(open(path) != nullptr);
}

TEST_F(SimulatorStore, LayoutVersions) {
    // A file written before layouts had versions opens, keeps everything and is marked.
    const std::string old = file("layout0.db");
    std::filesystem::copy_file(std::string(STORE_FIXTURES) + "/factory-store-layout0.db", old);
    ASSERT_EQ(userVersion(old), 0);
    {
        auto service = ::ndk::SharedRefBase::make<SimulatedFactoryService>(open(old));
        IFacIntStr info;
        ASSERT_TRUE(service->getDeviceInfo(8, &info).isOk());
        EXPECT_EQ(info.strValue, "SN-0042");
        int32_t mode = 0;
        ASSERT_TRUE(service->getBackgroundDebugMode(&mode).isOk());
        EXPECT_EQ(mode, 2);
        IFacIntByte block;
        ASSERT_TRUE(service->oeminfo_Read(16, 64, &block).isOk());
        EXPECT_EQ(Bytes(block.byteValues.begin(), block.byteValues.end()),
                  (Bytes{0xde, 0xad, 0xbe, 0xef}));
        // Kept as it was, but no string a device can send: the read says so.
        IFacIntStr raw;
        const ::ndk::ScopedAStatus notText = service->nv_common_read(6, "raw", 4, &raw);
        EXPECT_EQ(notText.getServiceSpecificError(), SimulatedFactoryService::kErrorStore);
        EXPECT_NE(std::string(notText.getMessage()).find("not valid UTF-8"), std::string::npos)
            << notText.getMessage();
        int32_t logged = 0;
        ASSERT_TRUE(service->sendFmdOperation(FmdCmdData(), &logged).isOk());
    }
    EXPECT_EQ(userVersion(old), FactoryStore::kLayout);
    {
        std::unique_ptr<FactoryStore> reopened = open(old);
        Stored<StoreContents> contents = reopened->contents();
        ASSERT_TRUE(contents.ok()) << contents.error();
        EXPECT_EQ(contents->entries.size(), 16u);
        ASSERT_EQ(contents->fmdLog.size(), 3u);
        EXPECT_EQ(contents->fmdLog[2].seq, 3);  // the log goes on from where it was
    }

    // A new file starts at the current layout.
    const std::string fresh = file("fresh.db");
    EXPECT_TRUE(open(fresh) != nullptr);
    EXPECT_EQ(userVersion(fresh), FactoryStore::kLayout);

    // An upgrade that fails part way leaves nothing of itself behind: here the name of the
    // second table is taken, so the first one must not stay created.
    const std::string blocked = file("blocked.db");
    runSql(blocked, "CREATE TABLE other (x); CREATE INDEX fmd_log ON other (x)");
    Stored<std::unique_ptr<FactoryStore>> failed =
        FactoryStore::open(blocked, FactoryStore::Create::kIfMissing);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("upgrade the store from layout 0"), std::string::npos)
        << failed.error();
    EXPECT_EQ(userVersion(blocked), 0);
    runSql(blocked, "CREATE TABLE entries (x)");  // fails if the upgrade had left it

    // A file from a newer layout is refused and left as it was.
    const std::string newer = file("newer.db");
    EXPECT_TRUE(open(newer) != nullptr);
    runSql(newer, "PRAGMA user_version = 7; CREATE TABLE later (x)");
    Stored<std::unique_ptr<FactoryStore>> refused =
        FactoryStore::open(newer, FactoryStore::Create::kIfMissing);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("has layout 7, newer than this zqfactory knows (layout 1)"),
              std::string::npos)
        << refused.error();
    EXPECT_EQ(userVersion(newer), 7);
}

}  // namespace
}  // namespace zq_test
