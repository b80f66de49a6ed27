// The calls a simulator received, newest last, for `ctl journal`, `ctl verify` and monitors.
// A call is kept from when it arrives, pending, and its answer is filled in once it is made, so
// a call that a rule holds or delays shows while it waits.
// It keeps the last `limit` calls only, and no more than kByteLimit of their arguments and
// results (calls may carry a megabyte each), so its memory stays bounded under any load.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>

#include "values/Json.h"

namespace zqfactory {

// NOLINTNEXTLINE(bugprone-exception-escape): Json's implicit members, not ours
struct JournalEntry {
    uint64_t sequence = 0;  // 1, 2, ... since the service started; clearing does not reset it
    int64_t timeUs = 0;     // when the call arrived, microseconds since the Unix epoch
    pid_t pid = 0;
    uid_t uid = 0;
    std::string method;
    Json args;    // by parameter name, in the command line's JSON forms
    Json status;  // null when OK, else {"exception", "serviceSpecific", "status", "message"}
    Json result;  // null unless OK
    int64_t durationUs = 0;
    std::string rule;      // the rule that answered; empty for the store
    bool pending = false;  // not answered yet: status, result and duration are not set

    // {"sequence", "time" (ISO 8601, UTC), "timeUs", "pid", "uid", "method", "args", "ok",
    //  "error" or "result", "durationUs", "rule"}; a pending call has "pending": true instead
    // of "ok", the answer and the duration.
    Json toJson() const;
};

// A call's status as an entry holds it: null when OK.
Json statusJson(const ::ndk::ScopedAStatus& status);

// One entry's JSON as a line for people:
// "12:00:01.250 pid 4711 getTestResult {"test":3} -> error 7 "camera busy" (1.2 ms, rule x)",
// or "... -> pending (rule x)". Records are shown without their empty strings and zeros unless
// `allFields`: an Fmd event holds a score of fields, most of them empty.
std::string journalLine(const Json& entry, bool allFields = false);

class CallJournal {
public:
    static constexpr size_t kDefaultLimit = 4096;
    static constexpr size_t kByteLimit = size_t{64} << 20;

    explicit CallJournal(size_t limit = kDefaultLimit, size_t byteLimit = kByteLimit)
        : mLimit(limit), mByteLimit(byteLimit) {}

    // Numbers the entry, keeps it, and returns it as kept.
    JournalEntry record(JournalEntry entry);
    // Puts the answered entry in the place of the one of its sequence number, if that is still
    // kept (a journal that was cleared or has moved on keeps it no more), and returns it.
    JournalEntry finish(JournalEntry entry);
    // The kept entries that pass the filter, oldest first.
    std::vector<JournalEntry> select(const std::function<bool(const JournalEntry&)>& keep) const;
    void clear();
    // Calls received since the start, kept or not.
    uint64_t received() const;
    size_t limit() const { return mLimit; }

private:
    const size_t mLimit;
    const size_t mByteLimit;
    mutable std::mutex mMutex;
    std::deque<std::pair<JournalEntry, size_t>> mEntries;  // each with its size
    size_t mBytes = 0;
    uint64_t mReceived = 0;
};

}  // namespace zqfactory
