/*
 * Answers control commands that manage the rules and query the call journal. runControl() gathers
 * command words, an optional JSON object and an optional document on stdin into one request, and
 * controlAnswer() carries it out against the rules or the journal. controlArguments() goes the
 * other way and spells a request as the words runControl() reads, so the two must agree on their
 * order. A refusal is itself an answer, with "ok" false and an "error" text, and runControl()
 * derives its status from that "ok".
 */
#include "control/ServiceControl.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include "control/CallerDescriptors.h"
#include "control/Scenario.h"
#include "values/ClosestNames.h"
#include "values/LosslessText.h"
#include "values/MethodCommands.h"
#include "values/StrictJson.h"

namespace zqfactory {
namespace {

// A journal answer stays below 1 MB, quick to read and print, and says how many older calls it
// left out.
constexpr size_t kAnswerBudget = size_t{900} * 1000;
// A failed verify shows the most recent calls of the method, not all of them.
constexpr size_t kShownCalls = 20;

// Decides only whether runControl() prints the usage. A command added to controlAnswer() but not
// here would work and still print it.
constexpr const char* kCommands[] = {"stub add",      "stub list", "stub clear", "journal",
                                     "journal clear", "verify",    "reset"};
// Rules given on the caller's input: far more than any scenario, far less than the memory.
constexpr size_t kInputLimit = size_t{16} * 1024 * 1024;

Json refused(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

bool readInput(int in, pid_t caller, std::string* text, std::string* error) {
    // A failed read is taken as too much input when more than the limit has arrived in text;
    // otherwise the reason from the read is passed on.
    std::string why;
    if (CallerDescriptors::read(in, kInputLimit, caller, text, &why)) return true;
    *error = text->size() > kInputLimit
                 ? "stdin: more than " + std::to_string(kInputLimit / (size_t{1024} * 1024)) +
                       " MB of rules (split them into several stub add)"
                 : "cannot read the rules from stdin: " + why +
                       " (give them as a file, or the JSON itself)";
    return false;
}

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Digits after a point as microseconds; `end` moves past them.
int64_t fractionMicros(const char** end) {
    int64_t micros = 0;
    if (**end != '.') return 0;
    // The first digit is worth 100000 microseconds: ".743" gives 700000 + 40000 + 3000 = 743000.
    // After six digits the scale is 0, so further digits are stepped over and add nothing.
    int64_t scale = 100000;
    for (++*end; **end >= '0' && **end <= '9'; ++*end, scale /= 10) {
        micros += (**end - '0') * scale;
    }
    return micros;
}

constexpr int64_t kDayUs = int64_t{86400} * 1000000;

// "since": a journal sequence number (calls after it); an ISO 8601 UTC time
// ("2026-12-25T12:00:00Z", fractions allowed); or a clock time as the journal prints it
// ("08:56:57.743", UTC), the latest such moment not after now: calls from then on.
bool sinceFilter(const Json& since, std::function<bool(const JournalEntry&)>* keep,
                 std::string* error) {
    // The unsigned test comes first so that numbers above the int64_t range are accepted without
    // passing through a signed conversion. The second test admits non-negative values that are
    // stored as signed.
    if (since.is_number_unsigned() || (since.is_number_integer() && since.get<int64_t>() >= 0)) {
        const uint64_t after = since.get<uint64_t>();
        *keep = [after](const JournalEntry& entry) { return entry.sequence > after; };
        return true;
    }
    if (since.is_string()) {
        const std::string text = since.get<std::string>();
        struct tm parts {};
        const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
        bool dated = end != nullptr;
        // The failed dated attempt may have left values in parts. That does no harm, as the clock
        // branch reads only the hour, minute and second, and this parse sets all three.
        if (!dated) end = strptime(text.c_str(), "%H:%M:%S", &parts);
        const int64_t micros = end != nullptr ? fractionMicros(&end) : 0;
        // The whole text must be used up. A dated time needs its final "Z" and a clock time must
        // not have one, so "2026-12-25T12:00:00" and "08:56:57Z" are both refused.
        const bool ends = end != nullptr && (dated ? *end == 'Z' && end[1] == '\0' : *end == '\0');
        if (ends && dated) {
            // timegm() takes the fields as UTC; mktime() would shift them by the local time zone.
            const int64_t from = static_cast<int64_t>(timegm(&parts)) * 1000000 + micros;
            *keep = [from](const JournalEntry& entry) { return entry.timeUs >= from; };
            return true;
        }
        if (ends) {
            const int64_t ofDay =
                ((parts.tm_hour * int64_t{60} + parts.tm_min) * 60 + parts.tm_sec) * 1000000 +
                micros;
            const int64_t now = nowUs();
            // now - now % kDayUs is the last UTC midnight. At 10:00, "08:56:57.743" falls on
            // today, while "23:00:00" would lie ahead and so moves back one day.
            int64_t from = now - now % kDayUs + ofDay;
            if (from > now) from -= kDayUs;  // before midnight: yesterday's
            *keep = [from](const JournalEntry& entry) { return entry.timeUs >= from; };
            return true;
        }
    }
    if (since.is_number_float() ||
        (since.is_string() && !since.get<std::string>().empty() &&
         since.get<std::string>().find_first_not_of("0123456789") == std::string::npos)) {
        *error = "since: " + (since.is_string() ? since.get<std::string>() : since.dump()) +
                 " is past any journal sequence number (the largest is " +
                 std::to_string(std::numeric_limits<uint64_t>::max()) + ")";
        return false;
    }
    *error =
        "since: expected a journal sequence number, a clock time as the journal prints it "
        "(08:56:57.743, UTC) or a UTC time such as 2026-12-25T12:00:00Z, not " +
        since.dump();
    return false;
}

// Newest calls first until the budget is spent, then back in order.
Json boundedCalls(const std::vector<JournalEntry>& entries, size_t* omitted) {
    std::vector<Json> newestFirst;
    size_t spent = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        Json one = it->toJson();
        // The size is that of the printed form, with one byte more for the separator. Bytes that
        // are not valid UTF-8 are replaced, since a plain dump() would throw on them.
        spent += one.dump(-1, ' ', false, Json::error_handler_t::replace).size() + 1;
        // Stops at the first call that does not fit instead of trying smaller, older ones, so what
        // is returned is an unbroken run up to the newest call. If the newest alone is over the
        // budget, the list is empty and every call counts as omitted.
        if (spent > kAnswerBudget) break;
        newestFirst.push_back(std::move(one));
    }
    *omitted = entries.size() - newestFirst.size();
    return Json(std::vector<Json>(newestFirst.rbegin(), newestFirst.rend()));
}

// "ok" says that the question could be answered and "verified" holds the outcome. A count that
// does not fit is therefore still "ok": true, and callers must look at "verified".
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
    // "count" wins when both fields are given, and with neither the check is for at least one
    // call. A "count" of 0 verifies that no such call was made. The reference binds to a temporary
    // Json, which lives as long as the reference does.
    const Json& wanted = exact ? request["count"] : request.value("atLeast", Json(1));
    if (!wanted.is_number_integer() || wanted.get<int64_t>() < 0) {
        return refused("the count must be a whole number of calls, not " + wanted.dump());
    }
    const int64_t expected = wanted.get<int64_t>();
    // A rule with nothing but arguments, used for its matches(), so that verify judges arguments
    // exactly as decide() does for a call.
    Rule rule;
    rule.arguments = std::move(tests);
    // Selected by method alone, so that the answer can also show calls whose arguments did not
    // match; those are what explain a failed check.
    const std::vector<JournalEntry> ofMethod =
        journal.select([&](const JournalEntry& entry) { return entry.method == method; });
    int64_t matched = 0;
    for (const JournalEntry& entry : ofMethod) matched += rule.matches(entry.args) ? 1 : 0;
    Json shown = Json::array();
    // With 50 calls this starts at index 30 and shows the last 20. The comparison keeps the
    // unsigned subtraction from wrapping when there are fewer.
    for (size_t i = ofMethod.size() > kShownCalls ? ofMethod.size() - kShownCalls : 0;
         i < ofMethod.size(); ++i) {
        shown.push_back(ofMethod[i].toJson());
    }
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
        std::optional<int64_t> priority;
        // This priority is for the rules that name none; ScenarioRules::add() leaves the others as
        // they are.
        if (request.contains("priority")) {
            const Json& given = request["priority"];
            if (!given.is_number_integer() || given.get<int64_t>() < 1 ||
                given.get<int64_t>() > Rule::kLowestPriority) {
                return refused("the priority is a whole number from 1 (first) to " +
                               std::to_string(Rule::kLowestPriority) + ", not " + given.dump());
            }
            priority = given.get<int64_t>();
        }
        // The rules are put in place only once the whole document has been read, and add() takes
        // all or none, so a refusal from either step changes nothing. ids comes back with the
        // numbers given to unnamed rules, which the caller needs for a later stub clear.
        if (!scenarioFromJson(request.value("scenario", Json()),
                              request.value("origin", "stub add"), &added, &error) ||
            !rules.add(std::move(added), &error, &ids, priority)) {
            return refused(error);
        }
        Json shown = Json::array();
        for (const std::string& id : ids) shown.push_back(stringJson(id));
        return Json{{"ok", true}, {"added", shown}};
    }
    if (command == "stub list") {
        // The two lists are taken under separate locks, so a call decided in between can show in
        // the scenario states but not yet in the match counts.
        return Json{{"ok", true}, {"rules", rules.list()}, {"scenarios", rules.scenarioStates()}};
    }
    if (command == "reset") {
        rules.reset();
        return Json{{"ok", true}, {"rules", rules.list().size()}};
    }
    if (command == "stub clear") {
        // A request without an id becomes the empty id, which clears every rule.
        const Json& id = request.value("id", Json(""));
        if (!id.is_string()) return refused("a rule's id is a string");
        if (!rules.clear(id.get<std::string>(), &error)) return refused(error);
        return Json{{"ok", true}, {"cleared", id}};
    }
    if (command == "journal") {
        // Lets every call through unless "since" replaces it, so the selection below can apply it
        // without asking whether a filter was given.
        std::function<bool(const JournalEntry&)> after = [](const JournalEntry&) { return true; };
        if (request.contains("since") && !sinceFilter(request["since"], &after, &error)) {
            return refused(error);
        }
        const Json& given = request.value("method", Json(""));
        if (!given.is_string()) return refused("a method's name is a string");
        const std::string method = given.get<std::string>();
        // A mistyped method is refused here; an empty list would look as if the method had never
        // been called.
        if (!method.empty() && findMethodCommand(method) == nullptr) {
            return refused("no method " + readable(method) +
                           suggestion(method, methodCommandNames()) + " (see: zqfactory methods)");
        }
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

// The request must hold a string "command", because it is read without a check. For example,
// {"command": "stub add", "priority": 1} with fromInput gives the words stub, add, {"priority":1}
// and -.
std::vector<std::string> controlArguments(const Json& request, bool fromInput) {
    const std::string command = request["command"].get<std::string>();
    std::vector<std::string> words;
    for (size_t start = 0; start <= command.size();) {
        // When no space is left, find() returns npos and min() cuts it to the length. The last
        // word is then taken whole and start lands past the end, which stops the loop.
        const size_t space = std::min(command.find(' ', start), command.size());
        words.push_back(command.substr(start, space - start));
        start = space + 1;
    }
    Json fields = request;
    fields.erase("command");
    if (!fields.empty()) {
        words.push_back(fields.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    // Goes last because runControl() accepts the object and "-" only in that order.
    if (fromInput) words.push_back("-");
    return words;
}

binder_status_t runControl(int in, int out, int err, const char** argv, uint32_t argc, pid_t caller,
                           ScenarioRules& rules, CallJournal& journal) {
    // Checked for all arguments up front, since the parsing below reads each one's first
    // character.
    for (uint32_t i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) return STATUS_UNEXPECTED_NULL;
    }
    // The words up to a JSON object or "-" name the command.
    std::string command;
    // Afterwards next is the index of the first argument that is not a command word, or argc. For
    // stub add - it is 2 and the command is "stub add".
    uint32_t next = 0;
    for (; next < argc && argv[next][0] != '{' && std::string(argv[next]) != "-"; ++next) {
        command += (command.empty() ? "" : " ") + std::string(argv[next]);
    }
    Json request = Json::object();
    std::string error;
    // Stays null as long as nothing is refused; that is how the code after the chain knows the
    // request is ready to run.
    Json answer;
    // `stub add {"priority": 1} -`: the request's other fields, then the rules on stdin.
    const bool fieldsThenInput =
        argc - next == 2 && argv[next][0] == '{' && std::string(argv[next + 1]) == "-";
    // The order of this chain matters. The JSON object is parsed inside the second condition, so a
    // good one fills request and falls through to the branches that decide about stdin. next never
    // exceeds argc, so the unsigned difference cannot wrap.
    if (argc - next > 1 && !fieldsThenInput) {
        answer = refused(
            "after the command's words, one JSON object or \"-\" (or both, in "
            "that order), not more");
    } else if (next < argc && argv[next][0] == '{' &&
               (!parseStrictJson(argv[next], &request, &error) || !request.is_object())) {
        answer = refused("the request is not a JSON object: " + error);
    } else if (next < argc && argv[next][0] == '{' && !fieldsThenInput) {
        // The request is the object alone.
    } else if (next < argc && command != "stub add") {
        // Reached with "-" alone or after an object, so a command such as verify is turned away
        // before anything is read from stdin.
        answer = refused("only stub add reads its caller's stdin");
    } else if (next < argc) {
        std::string document;
        if (!readInput(in, caller, &document, &error)) {
            answer = refused(error);
        } else if (!parseStrictJson(document, &request["scenario"], &error)) {
            answer = refused("stdin: " + error);
        }
        // Set after the object was parsed, so it replaces an "origin" given there and messages
        // about these rules name stdin.
        request["origin"] = "stdin";
    }
    if (answer.is_null()) {
        // The words win over a "command" field inside the JSON object, because they are written
        // last.
        request["command"] = command;
        answer = controlAnswer(request, rules, journal);
    }
    // Also true when no words were given. The usage is an extra on err: a failure to write it is
    // ignored, as the answer still goes to out.
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
        const std::string usage =
            "usage: stub add {\"scenario\": RULES, \"priority\"?} | stub add [{\"priority\": "
            "P}] - (the rules on stdin) | stub list "
            "| stub clear [{\"id\": ID}] | journal [{\"method\": M, \"since\": SEQ|TIME}] | "
            "journal clear | verify {\"method\": M, \"args\"?, \"count\"? | \"atLeast\"?} | "
            "reset\n";
        std::string ignored;
        (void)CallerDescriptors::write(err, usage, caller, &ignored);
    }
    std::string why;
    // A failed write has its own status, since the caller then has no complete answer to read,
    // whatever its "ok" says.
    if (!CallerDescriptors::write(
            out, answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", caller,
            &why)) {
        return STATUS_UNKNOWN_ERROR;
    }
    return answer["ok"] == true ? STATUS_OK : STATUS_BAD_VALUE;
}

}  // namespace zqfactory
