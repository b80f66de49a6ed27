// The simulated device's persistent state, in one SQLite file. Every write is committed before
// it returns, so a write the service acknowledged survives the process being killed. One
// process at a time holds the file: it is opened in SQLite's exclusive locking mode.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zqfactory {

// The kinds of state the simulator keeps, each its own key space.
enum class Space {
    kDeviceInfo,
    kTestResult,
    kMmiResult,
    kControlFlag,
    kSetting,
    kNvItem,
    kOemInfo,
    kSocInfo,
    kFmdEnvironment,
    kCommandResult,
};

const char* spaceName(Space space);
std::optional<Space> spaceNamed(const std::string& name);
const std::vector<Space>& allSpaces();

using Bytes = std::vector<uint8_t>;

// Why a store operation failed, in words for the user.
struct StoreFailure {
    std::string message;
};

// A store operation's answer: its value, or why the store failed. A failure is never a value,
// so a store that cannot be read can never pass for one that holds nothing.
template <typename T>
class Stored {
public:
    Stored(T value) : mValue(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Stored(StoreFailure failure)                   // NOLINT(google-explicit-constructor)
        : mError(std::move(failure.message)) {}

    bool ok() const { return mValue.has_value(); }
    T& operator*() { return *mValue; }
    const T& operator*() const { return *mValue; }
    T* operator->() { return &*mValue; }
    const T* operator->() const { return &*mValue; }
    const std::string& error() const { return mError; }
    StoreFailure failure() const { return StoreFailure{mError}; }

private:
    std::optional<T> mValue;
    std::string mError;
};

// What a write answers when the store kept it.
struct Done {};

// One row of the entries table.
struct StoreEntry {
    Space space;
    int64_t id;
    std::string key;
    Bytes value;
};

// One row of the Fmd log; seq orders the log and is kept across an export and import.
struct FmdLogEntry {
    int64_t seq;
    std::string kind;
    std::string summary;
};

// Everything a store holds.
struct StoreContents {
    std::vector<StoreEntry> entries;
    std::vector<FmdLogEntry> fmdLog;
};

class FactoryStore {
public:
    // The layout this build writes. A file with no version is layout 0 (the same tables, from
    // before the layout was versioned) and is upgraded on open.
    static constexpr int kLayout = 1;

    enum class Create { kIfMissing, kNever };

    // Opens the store and takes it for this process alone, upgrading an older layout in one
    // transaction once the file passes check(). Refuses a file in use by another process, a
    // read-only one and one from a newer layout, saying what to do.
    static Stored<std::unique_ptr<FactoryStore>> open(const std::string& path, Create create);
    // Opens an existing store to read it, taking it for this process alone as open does, but
    // writing nothing: an older layout is read as it is, and a write-ahead log left by a killed
    // service is read and left in place. Writes through it fail.
    static Stored<std::unique_ptr<FactoryStore>> openToRead(const std::string& path);
    ~FactoryStore();
    FactoryStore(const FactoryStore&) = delete;
    FactoryStore& operator=(const FactoryStore&) = delete;

    // SQLite's integrity_check over the whole file (about 3 ms for 5 MB, 120 ms for 90 MB);
    // a failure names the first problem found.
    Stored<Done> check();

    Stored<Done> put(Space space, int64_t id, const std::string& key, const Bytes& value);
    Stored<Done> putText(Space space, int64_t id, const std::string& key, const std::string& value);
    // Several keys of one space and id, all or none.
    Stored<Done> putTexts(Space space, int64_t id,
                          const std::vector<std::pair<std::string, std::string>>& values);
    // An empty optional: never written.
    Stored<std::optional<Bytes>> get(Space space, int64_t id, const std::string& key);
    Stored<std::optional<std::string>> getText(Space space, int64_t id, const std::string& key);
    // How many entries were removed.
    Stored<int> erase(Space space, int64_t id, const std::string& key);
    // Every entry of a space for one id, keyed by their second key.
    Stored<std::vector<std::pair<std::string, Bytes>>> list(Space space, int64_t id);
    Stored<int64_t> count(Space space);

    Stored<Done> appendFmdLog(const std::string& kind, const std::string& summary);
    Stored<int64_t> fmdLogCount();
    // The newest entries first.
    Stored<std::vector<std::string>> recentFmdLog(int limit);

    Stored<StoreContents> contents();
    // Replaces everything the store holds, in one transaction.
    Stored<Done> replaceContents(const StoreContents& contents);

    const std::string& path() const { return mPath; }

    // For a process about to end: waits for the operation in progress, then closes the file,
    // which folds SQLite's write-ahead log into it. Any later operation waits until the process
    // has ended, so none runs on a closed file.
    void closeForExit();

private:
    FactoryStore(sqlite3* db, std::string path) : mDb(db), mPath(std::move(path)) {}
    StoreFailure failure(const std::string& doing);
    Stored<Done> execute(const char* sql, const std::string& doing);
    Stored<Done> upgrade();
    Stored<Done> checkUnlocked();
    Stored<Done> insert(const StoreEntry& entry);
    Stored<Done> insert(const FmdLogEntry& entry);

    std::mutex mMutex;
    sqlite3* mDb;
    const std::string mPath;
};

}  // namespace zqfactory
