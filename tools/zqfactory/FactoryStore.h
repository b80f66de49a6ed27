// The simulated device's persistent state, in one SQLite file. Every write is committed before
// it returns, so a write the service acknowledged survives the process being killed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

class FactoryStore {
public:
    // Opens or creates the store; on failure returns null and says why.
    static std::unique_ptr<FactoryStore> open(const std::string& path, std::string* error);
    ~FactoryStore();
    FactoryStore(const FactoryStore&) = delete;
    FactoryStore& operator=(const FactoryStore&) = delete;

    bool put(Space space, int64_t id, const std::string& key, const std::vector<uint8_t>& value);
    bool putText(Space space, int64_t id, const std::string& key, const std::string& value);
    std::optional<std::vector<uint8_t>> get(Space space, int64_t id, const std::string& key);
    std::optional<std::string> getText(Space space, int64_t id, const std::string& key);
    // How many entries were removed.
    int erase(Space space, int64_t id, const std::string& key);
    // Every entry of a space for one id, keyed by their second key.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> list(Space space, int64_t id);
    int64_t count(Space space);

    bool appendFmdLog(const std::string& kind, const std::string& summary);
    int64_t fmdLogCount();
    // The newest entries first.
    std::vector<std::string> recentFmdLog(int limit);

    // The text of the last failure, for error messages.
    std::string lastError();

private:
    explicit FactoryStore(sqlite3* db) : mDb(db) {}
    bool execute(const char* sql);

    std::mutex mMutex;
    sqlite3* mDb;
    std::string mLastError;
};

}  // namespace zqfactory
