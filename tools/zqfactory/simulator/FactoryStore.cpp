/*
 * Keeps the simulator's state in one SQLite file: values addressed by space, id and key, plus a
 * numbered log. open takes the file for this process and brings its layout up to date, while
 * openToRead holds it for reading. Later reads and writes lock mMutex, run their SQL through
 * Statement and return a Stored with either the result or a StoreFailure in readable words.
 * Helpers that do not lock run with the mutex held, or during open before the store is handed out.
 * Writes of several rows share one transaction, so a failure leaves the earlier contents.
 */
#include "simulator/FactoryStore.h"

#include <sys/stat.h>

namespace zqfactory {
namespace {

// One prepared statement, finalized on every path. Values are always bound, never spliced
// into SQL text.
class Statement {
public:
    // A prepare error is not reported here: mStatement stays null, step turns that into
    // SQLITE_ERROR, and the connection keeps the message for failure().
    Statement(sqlite3* db, const char* sql) {
        sqlite3_prepare_v2(db, sql, -1, &mStatement, nullptr);
    }
    // Finalizing null does nothing. In the locking methods a Statement is declared after the lock
    // guard, so it is finalized before the mutex is released; keep that order, since sqlite3_close
    // refuses a connection with open statements.
    ~Statement() { sqlite3_finalize(mStatement); }
    // Two copies would finalize the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return mStatement != nullptr; }
    // Parameters count from 1, to match ?1 in the SQL, while the column readers below count from
    // 0.
    Statement& bind(int index, int64_t value) {
        sqlite3_bind_int64(mStatement, index, value);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as
    // std::string(spaceName(space)) can be bound in one statement and stepped in a later one.
    // Passing the size keeps a zero byte inside the text.
    Statement& bind(int index, const std::string& value) {
        sqlite3_bind_text(mStatement, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, const Bytes& value) {
        // A zero-length blob must still be a blob, not NULL.
        static const uint8_t kEmpty = 0;
        // A null pointer would bind NULL, which the NOT NULL value column refuses.
        sqlite3_bind_blob(mStatement, index, value.empty() ? &kEmpty : value.data(),
                          static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // A statement that failed to prepare steps to an error, so callers check one result.
    int step() { return mStatement != nullptr ? sqlite3_step(mStatement) : SQLITE_ERROR; }
    int64_t columnInt(int column) { return sqlite3_column_int64(mStatement, column); }
    std::string columnText(int column) {
        // The text is fetched before its byte count because fetching may convert the value and
        // change its length. It is copied out since the pointer lasts only until the next step or
        // finalize.
        const auto* text = sqlite3_column_text(mStatement, column);
        return text != nullptr
                   ? std::string(reinterpret_cast<const char*>(text),
                                 static_cast<size_t>(sqlite3_column_bytes(mStatement, column)))
                   : std::string();
    }
    Bytes columnBlob(int column) {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(mStatement, column));
        const int size = sqlite3_column_bytes(mStatement, column);
        // SQLite returns a null pointer for a zero-length blob too, so a stored empty value comes
        // back as empty Bytes.
        return data != nullptr ? Bytes(data, data + size) : Bytes();
    }

private:
    sqlite3_stmt* mStatement = nullptr;
};

// The three-column primary key gives each value one row and is what ON CONFLICT in insert relies
// on. The same key may appear under another id or space.
constexpr const char* kCreateEntries =
    "CREATE TABLE IF NOT EXISTS entries ("
    " space TEXT NOT NULL, id INTEGER NOT NULL, key TEXT NOT NULL,"
    " value BLOB NOT NULL, PRIMARY KEY (space, id, key))";
// AUTOINCREMENT keeps a seq from being reused after its row is deleted, by remembering the highest
// one in sqlite_sequence.
constexpr const char* kCreateFmdLog =
    "CREATE TABLE IF NOT EXISTS fmd_log ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL,"
    " summary TEXT NOT NULL)";

const char* const kWhatToDoWhenDamaged =
    "move it away to start with an empty store, or rebuild it from an export with "
    "'zqfactory store import'";

// Reads the connection's latest error, so it has to run before db is closed or used again, for
// example by a ROLLBACK.
std::string openFailure(sqlite3* db, const std::string& path) {
    // The low byte of an extended code is its primary code: SQLITE_READONLY_DIRECTORY is 1544, and
    // 1544 & 0xff is 8, SQLITE_READONLY. Without the mask such variants would get only the general
    // message at the end.
    const int code = sqlite3_extended_errcode(db) & 0xff;
    const std::string sqlite = sqlite3_errmsg(db);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        return "the store " + path + " is in use by another process (SQLite: " + sqlite +
               "); stop the zqfactory that holds it, or give this one another --store";
    }
    if (code == SQLITE_READONLY) {
        return "the store " + path + " cannot be written (SQLite: " + sqlite +
               "); make the file and its folder writable for this user, or give another --store";
    }
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
        return "the store " + path + " is damaged or not a store (SQLite: " + sqlite + "); " +
               kWhatToDoWhenDamaged;
    }
    return "cannot open the store " + path + ": " + sqlite;
}

}  // namespace

// spaceNamed searches this list, so a Space missing here could be written but not recognized
// again, and contents would refuse the store. A new Space has to be added both here and in
// spaceName.
const std::vector<Space>& allSpaces() {
    static const std::vector<Space> spaces = {
        Space::kDeviceInfo,     Space::kTestResult,    Space::kMmiResult, Space::kControlFlag,
        Space::kSetting,        Space::kNvItem,        Space::kOemInfo,   Space::kSocInfo,
        Space::kFmdEnvironment, Space::kCommandResult,
    };
    return spaces;
}

// These words are stored in the space column. Changing one would hide the existing rows from get
// and make contents refuse them as an unknown kind.
const char* spaceName(Space space) {
    switch (space) {
        case Space::kDeviceInfo:
            return "device_info";
        case Space::kTestResult:
            return "test_result";
        case Space::kMmiResult:
            return "mmi_result";
        case Space::kControlFlag:
            return "control_flag";
        case Space::kSetting:
            return "setting";
        case Space::kNvItem:
            return "nv_item";
        case Space::kOemInfo:
            return "oem_info";
        case Space::kSocInfo:
            return "soc_info";
        case Space::kFmdEnvironment:
            return "fmd_environment";
        case Space::kCommandResult:
            return "command_result";
    }
    return "unknown";
}

// Matches exactly, including case, and goes through spaceName so that both directions share one
// set of words.
std::optional<Space> spaceNamed(const std::string& name) {
    for (Space space : allSpaces()) {
        if (name == spaceName(space)) return space;
    }
    return std::nullopt;
}

// Checks in turn that the file may be used, opens, can be written, accepts the locking and log
// settings and has a known layout. The caller gets a store only when all of that held.
Stored<std::unique_ptr<FactoryStore>> FactoryStore::open(const std::string& path, Create create) {
    struct stat info;
    // Gives a clear message for a missing file. The flags below also leave out SQLITE_OPEN_CREATE
    // for kNever, so a file that vanishes after this check is still not created.
    if (create == Create::kNever && stat(path.c_str(), &info) != 0) {
        return StoreFailure{"there is no store at " + path};
    }
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | (create == Create::kIfMissing ? SQLITE_OPEN_CREATE : 0);
    // SQLite puts off reading the file's contents, so a damaged or held file usually shows only at
    // a later statement; that is why the steps below use openFailure too.
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string message = db != nullptr ? openFailure(db, path) : "cannot open " + path;
        // A failed open normally still leaves a handle that must be closed, and closing null does
        // nothing. The message is built first because it is read from that handle.
        sqlite3_close(db);
        return StoreFailure{message};
    }
    // From here the store owns db and its destructor closes it, so the later returns need no
    // sqlite3_close.
    std::unique_ptr<FactoryStore> store(new FactoryStore(db, path));
    // SQLite falls back to reading when the file cannot be written; a store that cannot take
    // a write would fail every set and erase, so it is refused here.
    if (sqlite3_db_readonly(db, "main") == 1) {
        return StoreFailure{"the store " + path +
                            " cannot be written; make the file and its folder writable for "
                            "this user, or give another --store"};
    }
    // Exclusive locking: the first write below takes the file for this connection until it
    // closes, so a second process is refused at once instead of sharing it, and the WAL index
    // lives in this process's memory rather than in a shared -shm mapping, which faults
    // (SIGBUS) when the file stops being writable under it. WAL with full syncing: a committed
    // write is on disk before the reply goes out.
    if (sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return StoreFailure{openFailure(db, path)};
    }
    // Runs for a current layout too, because it also takes the write lock and refuses a newer
    // layout.
    Stored<Done> upgraded = store->upgrade();
    if (!upgraded.ok()) return upgraded.failure();
    return store;
}

// Neither creates nor upgrades: a layout 0 file is read as it stands.
Stored<std::unique_ptr<FactoryStore>> FactoryStore::openToRead(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return StoreFailure{"there is no store at " + path};
    // Has to be asked before SQLite opens the file, as the first read may create a log of its own,
    // which would then look like one left behind.
    const bool logLeft = stat((path + "-wal").c_str(), &info) == 0;
    sqlite3* db = nullptr;
    // Read-write, though nothing is written: SQLite opens a write-ahead-logged file read-only
    // only through a shared-memory index, which it would leave beside the file, and cannot hold
    // the file for this process alone.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string message = db != nullptr ? openFailure(db, path) : "cannot open " + path;
        sqlite3_close(db);
        return StoreFailure{message};
    }
    std::unique_ptr<FactoryStore> store(new FactoryStore(db, path));
    if (sqlite3_db_readonly(db, "main") == 1) {
        return StoreFailure{"the store " + path +
                            " cannot be written, and so cannot be held while it is read; make "
                            "the file and its folder writable for this user"};
    }
    // A log a killed service left holds committed writes: closing would fold them into the
    // file, so it is kept as it is. Without one there is nothing to fold, and SQLite's own log
    // for this reading goes away at close.
    int applied = 0;
    // A 1 turns off the checkpoint at close. query_only then makes any writing method called on
    // this store fail.
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, logLeft ? 1 : 0, &applied) !=
            SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return StoreFailure{openFailure(db, path)};
    }
    // The first read takes the file: one a service holds is refused here.
    Statement version(db, "PRAGMA user_version");
    if (version.step() != SQLITE_ROW) return StoreFailure{openFailure(db, path)};
    const int64_t layout = version.columnInt(0);
    if (layout > kLayout) {
        return StoreFailure{"the store " + path + " has layout " + std::to_string(layout) +
                            ", newer than this zqfactory knows (layout " + std::to_string(kLayout) +
                            "); export it with the zqfactory release that wrote it"};
    }
    // Layout 0 has the same tables; a file without them is no store.
    Statement tables(db,
                     "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                     "name IN ('entries', 'fmd_log')");
    if (tables.step() != SQLITE_ROW) return StoreFailure{openFailure(db, path)};
    // Both tables must be there: a database with only an entries table counts 1, an empty file 0,
    // and each is refused.
    if (tables.columnInt(0) != 2) {
        return StoreFailure{"the file " + path +
                            " is no zqfactory store (it has no entries and fmd_log tables); "
                            "give the --store a zqfactory serve or store import made"};
    }
    return store;
}

// Closing null does nothing, so a handle already closed by closeForExit is not closed twice.
FactoryStore::~FactoryStore() { sqlite3_close(mDb); }

// Taking the mutex lets a running call finish first, so no Statement is open at the close. Calls
// that come later block on the lock and do not reach the null handle.
void FactoryStore::closeForExit() {
    // Never unlocked: the process ends holding it.
    mMutex.lock();
    sqlite3_close(mDb);
    mDb = nullptr;
}

// Call it before any other use of mDb, which would replace the error text. With doing "read
// setting 3" the message starts "cannot read setting 3 in" and goes on with the path.
StoreFailure FactoryStore::failure(const std::string& doing) {
    return StoreFailure{"cannot " + doing + " in " + mPath + ": " + sqlite3_errmsg(mDb)};
}

// For SQL without parameters or result rows. It takes no lock, since its callers already hold the
// mutex or run during open.
Stored<Done> FactoryStore::execute(const char* sql, const std::string& doing) {
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failure(doing);
    return Done{};
}

// Checks, creates the tables and stamps the version in one transaction, so a crash partway leaves
// the old layout and the next open starts the upgrade again.
Stored<Done> FactoryStore::upgrade() {
    // BEGIN IMMEDIATE takes the write lock now, which exclusive mode then keeps.
    if (sqlite3_exec(mDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return StoreFailure{openFailure(mDb, mPath)};
    }
    // The failure arrives as a finished argument, so its text was read before ROLLBACK could
    // replace it.
    auto abandon = [this](StoreFailure failure) {
        sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
        return failure;
    };
    Statement version(mDb, "PRAGMA user_version");
    if (version.step() != SQLITE_ROW) return abandon(StoreFailure{openFailure(mDb, mPath)});
    // SQLite reads user_version as 0 when it was never set, so a new file and a layout 0 store
    // take the same path.
    const int64_t layout = version.columnInt(0);
    if (layout > kLayout) {
        return abandon(StoreFailure{
            "the store " + mPath + " has layout " + std::to_string(layout) +
            ", newer than this zqfactory knows (layout " + std::to_string(kLayout) +
            "); use the zqfactory release that wrote it, or export it there and import the "
            "export here"});
    }
    if (layout < kLayout) {
        // An upgrade writes into the file: a damaged one is refused as it is, not changed
        // first, so that what is left of it can still be saved.
        Stored<Done> intact = checkUnlocked();
        if (!intact.ok()) return abandon(intact.failure());
        // Layout 0 had these same tables without a version; a new file has none yet.
        const std::string doing = "upgrade the store from layout " + std::to_string(layout);
        // IF NOT EXISTS keeps the rows of a layout 0 store and gives a new file empty tables. The
        // version is part of the same transaction, so it cannot reach the disk without the tables.
        for (const char* sql : {kCreateEntries, kCreateFmdLog, "PRAGMA user_version = 1"}) {
            Stored<Done> done = execute(sql, doing);
            if (!done.ok()) return abandon(done.failure());
        }
    }
    if (sqlite3_exec(mDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return abandon(StoreFailure{openFailure(mDb, mPath)});
    }
    return Done{};
}

// std::mutex is not recursive, so code that already holds it has to call checkUnlocked.
Stored<Done> FactoryStore::check() {
    std::lock_guard<std::mutex> lock(mMutex);
    return checkUnlocked();
}

// Reads through the whole database, so it takes longer as the store grows.
Stored<Done> FactoryStore::checkUnlocked() {
    Statement statement(mDb, "PRAGMA integrity_check");
    std::vector<std::string> problems;
    int step;
    while ((step = statement.step()) == SQLITE_ROW) problems.push_back(statement.columnText(0));
    // Damage can also stop the check itself; the reason is then in the connection's error, not in
    // the rows.
    if (step != SQLITE_DONE) {
        return StoreFailure{"the store " + mPath + " is damaged (SQLite: " + sqlite3_errmsg(mDb) +
                            "); " + kWhatToDoWhenDamaged};
    }
    // A sound file answers with exactly one row, "ok"; otherwise each row names a problem, and the
    // message below quotes the first.
    if (problems.size() == 1 && problems[0] == "ok") return Done{};
    return StoreFailure{"the store " + mPath + " is damaged (integrity_check: " +
                        (problems.empty() ? std::string("no answer") : problems[0]) + "); " +
                        kWhatToDoWhenDamaged};
}

// Outside a transaction SQLite commits the single INSERT by itself, so the value is stored when
// this returns success.
Stored<Done> FactoryStore::put(Space space, int64_t id, const std::string& key,
                               const Bytes& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    return insert(StoreEntry{space, id, key, value});
}

// Expects the mutex to be held and starts no transaction, so put can use it alone and putTexts can
// group several calls. Writing 1 and then 2 under the same space, id and key leaves one row
// holding 2.
Stored<Done> FactoryStore::insert(const StoreEntry& entry) {
    const std::string doing =
        std::string("write ") + spaceName(entry.space) + " " + std::to_string(entry.id);
    Statement statement(mDb,
                        "INSERT INTO entries (space, id, key, value) VALUES (?1, ?2, ?3, ?4)"
                        " ON CONFLICT (space, id, key) DO UPDATE SET value = excluded.value");
    if (statement.bind(1, std::string(spaceName(entry.space)))
            .bind(2, entry.id)
            .bind(3, entry.key)
            .bind(4, entry.value)
            .step() != SQLITE_DONE) {
        return failure(doing);
    }
    // A write that reports success but stored nothing would read back as "not set".
    if (sqlite3_changes(mDb) != 1) {
        return StoreFailure{"cannot " + doing + " in " + mPath + ": the store kept " +
                            std::to_string(sqlite3_changes(mDb)) + " rows instead of 1"};
    }
    return Done{};
}

// Takes no lock itself, because put does and a second lock on the same thread would hang.
Stored<Done> FactoryStore::putText(Space space, int64_t id, const std::string& key,
                                   const std::string& value) {
    return put(space, id, key, Bytes(value.begin(), value.end()));
}

// Stores all the pairs or none. A key given twice keeps its last value, and keys already stored
// but not named here stay as they are.
Stored<Done> FactoryStore::putTexts(
    Space space, int64_t id, const std::vector<std::pair<std::string, std::string>>& values) {
    // Held from BEGIN to COMMIT because all threads share one connection: another thread's write
    // would otherwise join this transaction and be lost with its rollback.
    std::lock_guard<std::mutex> lock(mMutex);
    Stored<Done> begun = execute("BEGIN IMMEDIATE", "begin a write");
    if (!begun.ok()) return begun;
    for (const auto& [key, value] : values) {
        Stored<Done> written =
            insert(StoreEntry{space, id, key, Bytes(value.begin(), value.end())});
        if (!written.ok()) {
            sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
            return written;
        }
    }
    Stored<Done> committed = execute("COMMIT", "commit a write");
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then be refused.
    if (!committed.ok()) sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return committed;
}

// Keeps three outcomes apart: a value, which may be empty, no such entry as an empty optional, and
// a read error as a failure.
Stored<std::optional<Bytes>> FactoryStore::get(Space space, int64_t id, const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "SELECT value FROM entries WHERE space = ?1 AND id = ?2 AND key = ?3");
    statement.bind(1, std::string(spaceName(space))).bind(2, id).bind(3, key);
    const int step = statement.step();
    // The primary key allows at most one match, so one step decides.
    if (step == SQLITE_DONE) return std::optional<Bytes>();
    if (step != SQLITE_ROW) {
        return failure(std::string("read ") + spaceName(space) + " " + std::to_string(id));
    }
    return std::optional<Bytes>(statement.columnBlob(0));
}

Stored<std::optional<std::string>> FactoryStore::getText(Space space, int64_t id,
                                                         const std::string& key) {
    Stored<std::optional<Bytes>> value = get(space, id, key);
    if (!value.ok()) return value.failure();
    // The first * opens the Stored, the optional inside says whether the entry exists. A stored
    // empty value therefore returns "" and not an empty optional.
    if (!*value) return std::optional<std::string>();
    return std::optional<std::string>(std::string((*value)->begin(), (*value)->end()));
}

// Returns the number of rows removed, 1 or 0; a missing key is not a failure.
Stored<int> FactoryStore::erase(Space space, int64_t id, const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "DELETE FROM entries WHERE space = ?1 AND id = ?2 AND key = ?3");
    statement.bind(1, std::string(spaceName(space))).bind(2, id).bind(3, key);
    if (statement.step() != SQLITE_DONE) {
        return failure(std::string("erase ") + spaceName(space) + " " + std::to_string(id));
    }
    return sqlite3_changes(mDb);
}

// Keys come in byte order, so "item10" stands before "item2". An id without entries gives an empty
// list.
Stored<std::vector<std::pair<std::string, Bytes>>> FactoryStore::list(Space space, int64_t id) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::pair<std::string, Bytes>> entries;
    Statement statement(mDb,
                        "SELECT key, value FROM entries WHERE space = ?1 AND id = ?2 ORDER BY key");
    statement.bind(1, std::string(spaceName(space))).bind(2, id);
    int step;
    while ((step = statement.step()) == SQLITE_ROW) {
        entries.emplace_back(statement.columnText(0), statement.columnBlob(1));
    }
    // Rows read before a failure are not the list.
    if (step != SQLITE_DONE) {
        return failure(std::string("list ") + spaceName(space) + " " + std::to_string(id));
    }
    return entries;
}

Stored<int64_t> FactoryStore::count(Space space) {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "SELECT COUNT(*) FROM entries WHERE space = ?1");
    statement.bind(1, std::string(spaceName(space)));
    // COUNT(*) yields a row even for an empty space, so no row means an error.
    if (statement.step() != SQLITE_ROW) {
        return failure(std::string("count ") + spaceName(space) + " entries");
    }
    return statement.columnInt(0);
}

// Leaves seq out, so SQLite gives the entry the next number.
Stored<Done> FactoryStore::appendFmdLog(const std::string& kind, const std::string& summary) {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "INSERT INTO fmd_log (kind, summary) VALUES (?1, ?2)");
    if (statement.bind(1, kind).bind(2, summary).step() != SQLITE_DONE) {
        return failure("append to the Fmd log");
    }
    if (sqlite3_changes(mDb) != 1) {
        return StoreFailure{"cannot append to the Fmd log in " + mPath + ": the store kept " +
                            std::to_string(sqlite3_changes(mDb)) + " rows instead of 1"};
    }
    return Done{};
}

Stored<int64_t> FactoryStore::fmdLogCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "SELECT COUNT(*) FROM fmd_log");
    if (statement.step() != SQLITE_ROW) return failure("count the Fmd log");
    return statement.columnInt(0);
}

// Returns the newest entries first: with entries 1 to 5 and a limit of 2, the lines begin #5 and
// #4. SQLite takes a negative limit as no limit.
Stored<std::vector<std::string>> FactoryStore::recentFmdLog(int limit) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> lines;
    Statement statement(mDb, "SELECT seq, kind, summary FROM fmd_log ORDER BY seq DESC LIMIT ?1");
    statement.bind(1, static_cast<int64_t>(limit));
    int step;
    while ((step = statement.step()) == SQLITE_ROW) {
        lines.push_back("#" + std::to_string(statement.columnInt(0)) + " " +
                        statement.columnText(1) + ": " + statement.columnText(2));
    }
    if (step != SQLITE_DONE) return failure("read the Fmd log");
    return lines;
}

// One lock covers both queries, so no write through this store can fall between the entries and
// the log. The fixed sort order makes equal stores give equal contents.
Stored<StoreContents> FactoryStore::contents() {
    std::lock_guard<std::mutex> lock(mMutex);
    StoreContents contents;
    Statement entries(mDb, "SELECT space, id, key, value FROM entries ORDER BY space, id, key");
    int step;
    while ((step = entries.step()) == SQLITE_ROW) {
        const std::string name = entries.columnText(0);
        std::optional<Space> space = spaceNamed(name);
        // Skipping the row would drop it silently from whatever is made of these contents.
        if (!space) {
            return StoreFailure{"the store " + mPath + " holds entries of an unknown kind '" +
                                name + "'"};
        }
        contents.entries.push_back(
            StoreEntry{*space, entries.columnInt(1), entries.columnText(2), entries.columnBlob(3)});
    }
    if (step != SQLITE_DONE) return failure("read the entries");
    Statement log(mDb, "SELECT seq, kind, summary FROM fmd_log ORDER BY seq");
    while ((step = log.step()) == SQLITE_ROW) {
        // The seq goes along so that replaceContents can restore the same numbers. The order is
        // oldest first, the reverse of recentFmdLog.
        contents.fmdLog.push_back(
            FmdLogEntry{log.columnInt(0), log.columnText(1), log.columnText(2)});
    }
    if (step != SQLITE_DONE) return failure("read the Fmd log");
    return contents;
}

// Keeps the entry's own number. A seq used twice breaks the primary key, so the step fails and the
// import with it.
Stored<Done> FactoryStore::insert(const FmdLogEntry& entry) {
    Statement statement(mDb, "INSERT INTO fmd_log (seq, kind, summary) VALUES (?1, ?2, ?3)");
    if (statement.bind(1, entry.seq).bind(2, entry.kind).bind(3, entry.summary).step() !=
        SQLITE_DONE) {
        return failure("write Fmd log entry #" + std::to_string(entry.seq));
    }
    if (sqlite3_changes(mDb) != 1) {
        return StoreFailure{"cannot write Fmd log entry #" + std::to_string(entry.seq) + " in " +
                            mPath + ": the store kept " + std::to_string(sqlite3_changes(mDb)) +
                            " rows instead of 1"};
    }
    return Done{};
}

// Swaps everything in one transaction: if any entry is refused, the old contents are still there
// afterwards.
Stored<Done> FactoryStore::replaceContents(const StoreContents& contents) {
    std::lock_guard<std::mutex> lock(mMutex);
    Stored<Done> begun = execute("BEGIN IMMEDIATE", "begin the import");
    if (!begun.ok()) return begun;
    // Gathers the early returns in one place, so the single check after run() rolls back for each
    // of them.
    auto run = [&]() -> Stored<Done> {
        // The sqlite_sequence row goes too, or numbering would go on from the old log: after an
        // old entry 50, an import ending at 7 would be followed by 51.
        for (const char* sql : {"DELETE FROM entries", "DELETE FROM fmd_log",
                                "DELETE FROM sqlite_sequence WHERE name = 'fmd_log'"}) {
            Stored<Done> cleared = execute(sql, "clear the store");
            if (!cleared.ok()) return cleared;
        }
        for (const StoreEntry& entry : contents.entries) {
            // Plain INSERT: a duplicate in the import is refused, not merged.
            Statement statement(
                mDb, "INSERT INTO entries (space, id, key, value) VALUES (?1, ?2, ?3, ?4)");
            if (statement.bind(1, std::string(spaceName(entry.space)))
                    .bind(2, entry.id)
                    .bind(3, entry.key)
                    .bind(4, entry.value)
                    .step() != SQLITE_DONE) {
                return failure(std::string("import ") + spaceName(entry.space) + " " +
                               std::to_string(entry.id) + " '" + entry.key + "'");
            }
            if (sqlite3_changes(mDb) != 1) {
                return StoreFailure{std::string("cannot import ") + spaceName(entry.space) + " " +
                                    std::to_string(entry.id) + " into " + mPath +
                                    ": the store kept no row"};
            }
        }
        for (const FmdLogEntry& entry : contents.fmdLog) {
            // An explicit seq also raises the AUTOINCREMENT counter, so after importing 3 and 7
            // the next appended entry is 8.
            Stored<Done> written = insert(entry);
            if (!written.ok()) return written;
        }
        return execute("COMMIT", "commit the import");
    };
    Stored<Done> done = run();
    // The message is already held in done, so the ROLLBACK cannot overwrite it.
    if (!done.ok()) sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return done;
}

}  // namespace zqfactory
