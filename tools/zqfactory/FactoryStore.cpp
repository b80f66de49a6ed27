#include "FactoryStore.h"

namespace zqfactory {
namespace {

// One prepared statement, finalized on every path. Values are always bound, never spliced
// into SQL text.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        sqlite3_prepare_v2(db, sql, -1, &mStatement, nullptr);
    }
    ~Statement() { sqlite3_finalize(mStatement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return mStatement != nullptr; }
    Statement& bind(int index, int64_t value) {
        sqlite3_bind_int64(mStatement, index, value);
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        sqlite3_bind_text(mStatement, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, const std::vector<uint8_t>& value) {
        // A zero-length blob must still be a blob, not NULL.
        static const uint8_t kEmpty = 0;
        sqlite3_bind_blob(mStatement, index, value.empty() ? &kEmpty : value.data(),
                          static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(mStatement); }
    int64_t columnInt(int column) { return sqlite3_column_int64(mStatement, column); }
    std::string columnText(int column) {
        const auto* text = sqlite3_column_text(mStatement, column);
        return text != nullptr
                   ? std::string(reinterpret_cast<const char*>(text),
                                 static_cast<size_t>(sqlite3_column_bytes(mStatement, column)))
                   : std::string();
    }
    std::vector<uint8_t> columnBlob(int column) {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(mStatement, column));
        const int size = sqlite3_column_bytes(mStatement, column);
        return data != nullptr ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
    }

private:
    sqlite3_stmt* mStatement = nullptr;
};

}  // namespace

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

std::unique_ptr<FactoryStore> FactoryStore::open(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : "cannot open the store";
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<FactoryStore> store(new FactoryStore(db));
    // WAL with full syncing: a committed write is on disk before the reply goes out.
    sqlite3_busy_timeout(db, 5000);
    if (!store->execute("PRAGMA journal_mode=WAL") || !store->execute("PRAGMA synchronous=FULL") ||
        !store->execute("CREATE TABLE IF NOT EXISTS entries ("
                        " space TEXT NOT NULL, id INTEGER NOT NULL, key TEXT NOT NULL,"
                        " value BLOB NOT NULL, PRIMARY KEY (space, id, key))") ||
        !store->execute("CREATE TABLE IF NOT EXISTS fmd_log ("
                        " seq INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL,"
                        " summary TEXT NOT NULL)")) {
        *error = store->lastError();
        return nullptr;
    }
    return store;
}

FactoryStore::~FactoryStore() { sqlite3_close(mDb); }

bool FactoryStore::execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        mLastError = message != nullptr ? message : sqlite3_errmsg(mDb);
        sqlite3_free(message);
        return false;
    }
    return true;
}

std::string FactoryStore::lastError() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLastError;
}

bool FactoryStore::put(Space space, int64_t id, const std::string& key,
                       const std::vector<uint8_t>& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb,
                        "INSERT INTO entries (space, id, key, value) VALUES (?1, ?2, ?3, ?4)"
                        " ON CONFLICT (space, id, key) DO UPDATE SET value = excluded.value");
    if (!statement.ok() || statement.bind(1, std::string(spaceName(space)))
                                   .bind(2, id)
                                   .bind(3, key)
                                   .bind(4, value)
                                   .step() != SQLITE_DONE) {
        mLastError = sqlite3_errmsg(mDb);
        return false;
    }
    return true;
}

bool FactoryStore::putText(Space space, int64_t id, const std::string& key,
                           const std::string& value) {
    return put(space, id, key, std::vector<uint8_t>(value.begin(), value.end()));
}

std::optional<std::vector<uint8_t>> FactoryStore::get(Space space, int64_t id,
                                                      const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "SELECT value FROM entries WHERE space = ?1 AND id = ?2 AND key = ?3");
    if (!statement.ok()) return std::nullopt;
    statement.bind(1, std::string(spaceName(space))).bind(2, id).bind(3, key);
    if (statement.step() != SQLITE_ROW) return std::nullopt;
    return statement.columnBlob(0);
}

std::optional<std::string> FactoryStore::getText(Space space, int64_t id, const std::string& key) {
    std::optional<std::vector<uint8_t>> value = get(space, id, key);
    if (!value) return std::nullopt;
    return std::string(value->begin(), value->end());
}

int FactoryStore::erase(Space space, int64_t id, const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "DELETE FROM entries WHERE space = ?1 AND id = ?2 AND key = ?3");
    if (!statement.ok()) return 0;
    statement.bind(1, std::string(spaceName(space))).bind(2, id).bind(3, key);
    if (statement.step() != SQLITE_DONE) {
        mLastError = sqlite3_errmsg(mDb);
        return 0;
    }
    return sqlite3_changes(mDb);
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> FactoryStore::list(Space space,
                                                                             int64_t id) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
    Statement statement(mDb,
                        "SELECT key, value FROM entries WHERE space = ?1 AND id = ?2 ORDER BY key");
    if (!statement.ok()) return entries;
    statement.bind(1, std::string(spaceName(space))).bind(2, id);
    while (statement.step() == SQLITE_ROW) {
        entries.emplace_back(statement.columnText(0), statement.columnBlob(1));
    }
    return entries;
}

int64_t FactoryStore::count(Space space) {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "SELECT COUNT(*) FROM entries WHERE space = ?1");
    if (!statement.ok()) return 0;
    statement.bind(1, std::string(spaceName(space)));
    return statement.step() == SQLITE_ROW ? statement.columnInt(0) : 0;
}

bool FactoryStore::appendFmdLog(const std::string& kind, const std::string& summary) {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "INSERT INTO fmd_log (kind, summary) VALUES (?1, ?2)");
    if (!statement.ok() || statement.bind(1, kind).bind(2, summary).step() != SQLITE_DONE) {
        mLastError = sqlite3_errmsg(mDb);
        return false;
    }
    return true;
}

int64_t FactoryStore::fmdLogCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    Statement statement(mDb, "SELECT COUNT(*) FROM fmd_log");
    return statement.ok() && statement.step() == SQLITE_ROW ? statement.columnInt(0) : 0;
}

std::vector<std::string> FactoryStore::recentFmdLog(int limit) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> lines;
    Statement statement(mDb, "SELECT seq, kind, summary FROM fmd_log ORDER BY seq DESC LIMIT ?1");
    if (!statement.ok()) return lines;
    statement.bind(1, static_cast<int64_t>(limit));
    while (statement.step() == SQLITE_ROW) {
        lines.push_back("#" + std::to_string(statement.columnInt(0)) + " " +
                        statement.columnText(1) + ": " + statement.columnText(2));
    }
    return lines;
}

}  // namespace zqfactory
