#include "ServiceControl.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "LosslessText.h"
#include "Scenario.h"
#include "StrictJson.h"

namespace zqfactory {
namespace {

// The platform carries at most 1 MB of dump output; a journal answer stays below it and says
// how many older calls it left out.
constexpr size_t kAnswerBudget = 900 * 1000;
// A failed verify shows the most recent calls of the method, not all of them.
constexpr size_t kShownCalls = 20;

Json refused(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

// "since": a journal sequence number (calls after it), or an ISO 8601 UTC time
// ("2026-12-25T12:00:00Z", fractions allowed): calls from then on.
bool sinceFilter(const Json& since, std::function<bool(const JournalEntry&)>* keep,
                 std::string* error) {
    // Negative integers and fractions such as 1.5 fall through to the error at the end. The bound
    // is exclusive: since 7 keeps entries from 8 on, so a caller can pass the last sequence it
    // saw.
    if (since.is_number_unsigned() || (since.is_number_integer() && since.get<int64_t>() >= 0)) {
        const uint64_t after = since.get<uint64_t>();
        *keep = [after](const JournalEntry& entry) { return entry.sequence > after; };
        return true;
    }
    if (since.is_string()) {
        const std::string text = since.get<std::string>();
        struct tm parts {};
        const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
        int64_t micros = 0;
        if (end != nullptr && *end == '.') {
            // The first digit is worth 100000 microseconds and each later one a tenth of that:
            // ".25" gives 200000 + 50000 = 250000. After six digits the scale is 0, so further
            // digits are accepted but add nothing.
            int64_t scale = 100000;
            for (++end; *end >= '0' && *end <= '9'; ++end, scale /= 10) {
                micros += (*end - '0') * scale;
            }
        }
        // The Z must be there and must be the last character, so local times, offsets and trailing
        // text are refused.
        if (end != nullptr && *end == 'Z' && end[1] == '\0') {
            // timegm reads the fields as UTC; mktime would shift the limit by the machine's time
            // zone.
            const int64_t from = static_cast<int64_t>(timegm(&parts)) * 1000000 + micros;
            *keep = [from](const JournalEntry& entry) { return entry.timeUs >= from; };
            return true;
        }
    }
    *error =
        "since: expected a journal sequence number or a UTC time such as "
        "2026-12-25T12:00:00Z, not " +
        since.dump();
    return false;
}

// Newest calls first until the budget is spent, then back in order.
Json boundedCalls(const std::vector<JournalEntry>& entries, size_t* omitted) {
    std::vector<Json> newestFirst;
    size_t spent = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        Json one = it->toJson();
        // Measures the call as it will be printed, plus one byte for the comma. Three calls of
        // 400000 bytes reach 400001, 800002 and 1200003; the third passes the budget of 900000, so
        // two are kept and one is omitted. The replace handler keeps text that is not valid UTF-8
        // from throwing in dump.
        spent += one.dump(-1, ' ', false, Json::error_handler_t::replace).size() + 1;
        if (spent > kAnswerBudget) break;
        newestFirst.push_back(std::move(one));
    }
    *omitted = entries.size() - newestFirst.size();
    return Json(std::vector<Json>(newestFirst.rbegin(), newestFirst.rend()));
}

// Counts the calls of a method whose arguments match and compares that with "count" or "atLeast".
// "count" wins when both are given, and with neither at least one call is expected. A count of 0
// verifies that no such call was made.
Json verify(const Json& request, CallJournal& journal) {
    if (!request.contains("method") || !request["method"].is_string()) {
        return refused("verify needs a method");
    }
    const std::string method = request["method"].get<std::string>();
    std::vector<std::pair<std::string, ArgumentTest>> tests;
    std::string error;
    if (!argumentTestsFromJson(method, request.value("args", Json::object()), "--args", &tests,
                               &error)) {
        return refused(error);
    }
    const bool exact = request.contains("count");
    const Json& wanted = exact ? request["count"] : request.value("atLeast", Json(1));
    // An unsigned number too large for int64_t turns negative in the conversion, so it is refused
    // here as well.
    if (!wanted.is_number_integer() || wanted.get<int64_t>() < 0) {
        return refused("the count must be a whole number of calls, not " + wanted.dump());
    }
    const int64_t expected = wanted.get<int64_t>();
    // A rule with nothing but arguments, so verify uses the same matching code as Rule::matches
    // and not a second version of it.
    Rule rule;
    rule.arguments = std::move(tests);
    const std::vector<JournalEntry> ofMethod =
        journal.select([&](const JournalEntry& entry) { return entry.method == method; });
    int64_t matched = 0;
    for (const JournalEntry& entry : ofMethod) matched += rule.matches(entry.args) ? 1 : 0;
    Json shown = Json::array();
    // Counting covers the whole list, showing only its end: with 25 calls it starts at index 5.
    // The comparison comes first because 12 - 20 in size_t would wrap to a huge start. Calls that
    // did not match are shown too, which helps to see why a count is off.
    for (size_t i = ofMethod.size() > kShownCalls ? ofMethod.size() - kShownCalls : 0;
         i < ofMethod.size(); ++i) {
        shown.push_back(ofMethod[i].toJson());
    }
    // "ok" says that the check ran, "verified" how it came out. A failed verification therefore
    // still ends in STATUS_OK, and callers have to read "verified".
    return Json{{"ok", true},
                {"verified", exact ? matched == expected : matched >= expected},
                {"method", method},
                {"args", request.value("args", Json::object())},
                {"expected", (exact ? "exactly " : "at least ") + std::to_string(expected)},
                {"expectedCount", expected},
                {"matched", matched},
                {"callsOfMethod", ofMethod.size()},
                {"calls", shown}};
}

}  // namespace

Json controlAnswer(const Json& request, ScenarioRules& rules, CallJournal& journal) {
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
        return refused("a control request is {\"command\": ...}");
    }
    const std::string command = request["command"].get<std::string>();
    std::string error;
    if (command == "stub add") {
        std::vector<Rule> added;
        std::vector<std::string> ids;
        // The order matters: rules are added only after the whole document was read, and `error`
        // holds the message of whichever step failed.
        if (!scenarioFromJson(request.value("scenario", Json()),
                              request.value("origin", "stub add"), &added, &error) ||
            !rules.add(std::move(added), &error, &ids)) {
            return refused(error);
        }
        Json shown = Json::array();
        for (const std::string& id : ids) shown.push_back(stringJson(id));
        return Json{{"ok", true}, {"added", shown}};
    }
    if (command == "stub list") return Json{{"ok", true}, {"rules", rules.list()}};
    if (command == "stub clear") {
        const Json& id = request.value("id", Json(""));
        if (!id.is_string()) return refused("a rule's id is a string");
        if (!rules.clear(id.get<std::string>(), &error)) return refused(error);
        return Json{{"ok", true}, {"cleared", id}};
    }
    if (command == "journal") {
        std::function<bool(const JournalEntry&)> after = [](const JournalEntry&) { return true; };
        if (request.contains("since") && !sinceFilter(request["since"], &after, &error)) {
            return refused(error);
        }
        const std::string method = request.value("method", "");
        const std::vector<JournalEntry> entries = journal.select([&](const JournalEntry& entry) {
            return (method.empty() || entry.method == method) && after(entry);
        });
        size_t omitted = 0;
        Json calls = boundedCalls(entries, &omitted);
        return Json{{"ok", true},
                    {"calls", std::move(calls)},
                    {"omitted", omitted},
                    {"received", journal.received()},
                    {"limit", journal.limit()}};
    }
    if (command == "journal clear") {
        journal.clear();
        return Json{{"ok", true}};
    }
    if (command == "verify") return verify(request, journal);
    return refused("no control command " + readable(command));
}

binder_status_t runControl(const char* text, ScenarioRules& rules, CallJournal& journal, int fd) {
    Json request;
    std::string error;
    const Json answer = parseStrictJson(text, &request, &error)
                            ? controlAnswer(request, rules, journal)
                            : refused("the control request is not JSON: " + error);
    const std::string written = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    size_t done = 0;
    while (done < written.size()) {
        const ssize_t count = write(fd, written.data() + done, written.size() - done);
        if (count <= 0) return STATUS_UNKNOWN_ERROR;
        done += static_cast<size_t>(count);
    }
    return answer["ok"] == true ? STATUS_OK : STATUS_BAD_VALUE;
}

}  // namespace zqfactory
