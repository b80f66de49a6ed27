// The simulator store's write latency: one acknowledged write (committed and synced) through
// the store as it opens its file, against the same statement on a connection in SQLite's
// normal locking mode, as the store opened it before it took the file for itself.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "simulator/FactoryStore.h"

namespace {

using zqfactory::FactoryStore;

// Declared first in each benchmark, so it is destroyed last: the database is closed before its
// folder is removed.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the chosen name over the X characters in place, so the pattern must be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/zq-bench-store-XXXXXX";
        mPath = mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(mPath); }
    std::string file(const char* name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

void storeWrite(benchmark::State& state) {
    TempFolder folder;
    auto store = FactoryStore::open(folder.file("factory.db"), FactoryStore::Create::kIfMissing);
    if (!store.ok()) {
        state.SkipWithError(store.error().c_str());
        return;
    }
    int64_t item = 0;
    for (auto _ : state) {
        // The ids wrap at 64, so writes 1 to 64 insert rows and write 65 replaces id 0 again. The
        // table stops growing there, and a long run measures updates of a small table.
        auto written = (*store)->putText(zqfactory::Space::kDeviceInfo, item++ % 64, "", "SN-0042");
        if (!written.ok()) state.SkipWithError(written.error().c_str());
    }
}
BENCHMARK(storeWrite)->Name("store/write/exclusive");

void sharedWrite(benchmark::State& state) {
    TempFolder folder;
    sqlite3* db = nullptr;
    sqlite3_open_v2(folder.file("factory.db").c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    // In WAL mode, FULL makes SQLite sync the log at every commit; with NORMAL the timed loop
    // would leave that sync out.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE entries (space TEXT NOT NULL, id INTEGER NOT NULL,"
                 " key TEXT NOT NULL, value BLOB NOT NULL, PRIMARY KEY (space, id, key))",
                 nullptr, nullptr, nullptr);
    const std::string value = "SN-0042";
    int64_t item = 0;
    for (auto _ : state) {
        // Preparing and finalizing inside the loop puts the parsing of the SQL into every timed
        // write.
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO entries (space, id, key, value) VALUES (?1, ?2, ?3, ?4)"
                           " ON CONFLICT (space, id, key) DO UPDATE SET value = excluded.value",
                           -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, "device_info", -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, item++ % 64);
        // A non-null pointer with length 0 binds an empty string; a null pointer would bind NULL,
        // which the key column refuses.
        sqlite3_bind_text(statement, 3, "", 0, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 4, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        // No transaction is open, so this step also commits, and SQLITE_DONE arrives only after
        // the commit.
        if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}
BENCHMARK(sharedWrite)->Name("store/write/shared");

}  // namespace
