/*
 * Keeps a bounded, numbered log of calls and renders its entries as JSON or as a line of text. A
 * call goes in through record(), which numbers it and evicts the oldest entries to make room, and
 * its answer later replaces it through finish(), which finds it by that number. Both rely on the
 * deque staying in sequence order, and one mutex guards it together with the byte total and the
 * counter. The text line is built from an entry's JSON rather than from the entry, so it also
 * serves JSON that came from elsewhere.
 */
#include "control/CallJournal.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <android/binder_status.h>

#include "values/LosslessText.h"
#include "values/StatusNames.h"

namespace zqfactory {
namespace {

// Always UTC. With a date, 1250000 gives "1970-01-01T00:00:01.250Z": 1 whole second, then 1250 %
// 1000 = 250 milliseconds; without one, "00:00:01.250".
std::string clockTime(int64_t timeUs, bool withDate) {
    const time_t seconds = static_cast<time_t>(timeUs / 1000000);
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof(text), withDate ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", &parts);
    char millis[16];
    std::snprintf(millis, sizeof(millis), ".%03d", static_cast<int>(timeUs / 1000 % 1000));
    return std::string(text) + millis + (withDate ? "Z" : "");
}

}  // namespace

Json JournalEntry::toJson() const {
    Json out = {{"sequence", sequence}, {"time", clockTime(timeUs, true)},
                {"timeUs", timeUs},     {"pid", pid},
                {"uid", uid},           {"method", method},
                {"args", args}};
    if (pending) {
        out["pending"] = true;
        out["rule"] = rule.empty() ? Json() : stringJson(rule);
        return out;
    }
    // A null status means OK, so exactly one of "result" and "error" is written; journalLine tells
    // success from failure by the absence of "error".
    out["ok"] = status.is_null();
    if (status.is_null()) {
        out["result"] = result;
    } else {
        out["error"] = status;
    }
    out["durationUs"] = durationUs;
    out["rule"] = rule.empty() ? Json() : stringJson(rule);
    return out;
}

Json statusJson(const ::ndk::ScopedAStatus& status) {
    if (status.isOk()) return Json();
    const char* message = status.getMessage();
    return Json{{"exception", status.getExceptionCode()},
                {"serviceSpecific", status.getServiceSpecificError()},
                {"status", status.getStatus()},
                {"message", stringJson(message != nullptr ? message : "")}};
}

namespace {

// A record's fields that hold something: its empty strings and zeros left out, in the records
// it holds as well.
Json compactRecords(const Json& value, bool isRecord) {
    // An array passes its elements on as records but drops none of them, since positions matter:
    // [0, 3] stays as it is.
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) out.push_back(compactRecords(element, true));
        return out;
    }
    if (!value.is_object()) return value;
    Json out = Json::object();
    for (const auto& [key, field] : value.items()) {
        // Only empty strings and numeric zeros count as empty; false, null and empty arrays or
        // objects stay. With isRecord false, {"test":0,"event":{"a":0,"b":3}} becomes
        // {"test":0,"event":{"b":3}}.
        const bool empty = (field.is_string() && field.get_ref<const std::string&>().empty()) ||
                           (field.is_number() && field == 0);
        if (isRecord && empty) continue;
        out[key] = compactRecords(field, true);
    }
    return out;
}

}  // namespace

std::string journalLine(const Json& entry, bool allFields) {
    auto text = [](const Json& value) {
        // The replace handler substitutes bytes that are not valid UTF-8, where the default one
        // would throw.
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    // The arguments are keyed by parameter name, each shown whatever it holds; a record among
    // them, or as the result, is compacted.
    auto shown = [&](const Json& value, bool isRecord) {
        return text(allFields ? value : compactRecords(value, isRecord));
    };
    std::string answer;
    // The defaults let an entry without these keys through: a pending one has no "error", so
    // pending has to be tested before a null status is taken for success.
    const Json& status = entry.value("error", Json());
    const bool pending = entry.value("pending", false);
    if (pending) {
        answer = "pending";
    } else if (status.is_null()) {
        answer = shown(entry.value("result", Json()), true);
    } else if (status.value("exception", 0) == EX_SERVICE_SPECIFIC) {
        answer = "error " + text(status["serviceSpecific"]) + " " + text(status["message"]);
    } else if (status.value("exception", 0) == EX_TRANSACTION_FAILED) {
        answer = statusName(status.value("status", 0));
        const Json message = status.value("message", Json());
        if (!message.is_null() && message != "") answer += " " + text(message);
    } else {
        answer = "exception " + text(status["exception"]) + " " + text(status["message"]);
    }
    char took[32];
    std::snprintf(took, sizeof(took), "%.1f ms",
                  static_cast<double>(entry.value("durationUs", int64_t{0})) / 1000.0);
    const Json& rule = entry.value("rule", Json());
    std::string after;
    // A pending call has no duration to show, so its brackets hold the rule alone, or are left out
    // when there is no rule either.
    if (!pending) after = took;
    if (!rule.is_null()) after += (after.empty() ? "rule " : ", rule ") + text(rule);
    return clockTime(entry.value("timeUs", int64_t{0}), false) + " pid " +
           text(entry.value("pid", Json())) + " " + entry.value("method", "") + " " +
           shown(entry.value("args", Json::object()), false) + " -> " + answer +
           (after.empty() ? "" : " (" + after + ")");
}

namespace {

// Near enough to what the entry holds: its values' text and a fixed cost for the rest.
size_t sizeOf(const JournalEntry& entry) {
    return sizeof(JournalEntry) + entry.method.size() + entry.rule.size() +
           entry.args.dump(-1, ' ', false, Json::error_handler_t::replace).size() +
           entry.result.dump(-1, ' ', false, Json::error_handler_t::replace).size() +
           entry.status.dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

}  // namespace

JournalEntry CallJournal::record(JournalEntry entry) {
    // Measured before the lock is taken, so that dumping a large entry to text does not hold up
    // other callers.
    const size_t size = sizeOf(entry);
    std::lock_guard<std::mutex> lock(mMutex);
    // Numbered under the same lock that appends it, which keeps the deque sorted for finish(). The
    // number is used up even when a limit of 0 keeps nothing.
    entry.sequence = ++mReceived;
    if (mLimit == 0) return entry;
    // Drops from the oldest end until both the count and the bytes fit. The test for an empty
    // deque ends the loop when the new entry alone is over the byte limit.
    while (!mEntries.empty() && (mEntries.size() >= mLimit || mBytes + size > mByteLimit)) {
        mBytes -= mEntries.front().second;
        mEntries.pop_front();
    }
    mEntries.emplace_back(entry, size);
    mBytes += size;
    return entry;
}

JournalEntry CallJournal::finish(JournalEntry entry) {
    entry.pending = false;
    const size_t size = sizeOf(entry);
    std::lock_guard<std::mutex> lock(mMutex);
    // Kept in sequence order.
    const auto kept =
        std::lower_bound(mEntries.begin(), mEntries.end(), entry.sequence,
                         [](const std::pair<JournalEntry, size_t>& one, uint64_t sequence) {
                             return one.first.sequence < sequence;
                         });
    // lower_bound gives the first entry not below the number, which may be another call: with 5 to
    // 9 kept, finishing 3 lands on 5, and must leave it alone.
    if (kept == mEntries.end() || kept->first.sequence != entry.sequence) return entry;
    // The old size is part of the total, so subtracting it first cannot wrap. Nothing is evicted
    // here; the next record() does that.
    mBytes = mBytes - kept->second + size;
    *kept = {entry, size};
    return entry;
}

std::vector<JournalEntry> CallJournal::select(
    const std::function<bool(const JournalEntry&)>& keep) const {
    // The filter runs with the lock held, so it must not call back into this journal: the mutex is
    // not recursive.
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<JournalEntry> out;
    for (const auto& kept : mEntries) {
        if (keep(kept.first)) out.push_back(kept.first);
    }
    return out;
}

void CallJournal::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    // The counter is left alone, so a call that is answered after the clearing cannot match the
    // number of a newer one.
    mEntries.clear();
    mBytes = 0;
}

uint64_t CallJournal::received() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
}

}  // namespace zqfactory
