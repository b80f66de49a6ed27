#include "cli/ControlRequests.h"

#include <charconv>
#include <limits>
#include <vector>

#include "control/Scenario.h"
#include "values/StrictJson.h"
#include "values/TextFile.h"

namespace zqfactory {

bool stubAddRequest(const std::string& rules, Json* request, bool* fromInput, std::string* error) {
    if (rules == "-") {
        *request = {{"command", "stub add"}};
        *fromInput = true;
        return true;
    }
    std::string document = rules;
    std::string origin = "the rules given";
    if (rules.find_first_not_of(" \t\r\n") != std::string::npos &&
        rules[rules.find_first_not_of(" \t\r\n")] != '{') {
        if (!readTextFile(rules, &document, error)) {
            *error += " (give a scenario file, the rules as JSON, or - for stdin)";
            return false;
        }
        origin = rules;
    }
    Json scenario;
    std::vector<Rule> checked;
    if (!parseStrictJson(document, &scenario, error)) {
        *error = origin + ": " + *error;
        return false;
    }
    if (!scenarioFromJson(scenario, origin, &checked, error)) return false;
    *request = Json{{"command", "stub add"}, {"origin", origin}, {"scenario", scenario}};
    return true;
}

Json stubListRequest() { return {{"command", "stub list"}}; }

Json stubClearRequest(const std::string& id) { return {{"command", "stub clear"}, {"id", id}}; }

bool journalRequest(const std::string& method, const std::string& since, Json* request,
                    std::string* error) {
    *request = {{"command", "journal"}};
    if (!method.empty()) (*request)["method"] = method;
    if (since.empty()) return true;
    uint64_t sequence = 0;
    const auto [end, failed] = std::from_chars(since.data(), since.data() + since.size(), sequence);
    if (failed == std::errc::result_out_of_range) {
        *error = since + " is past any journal sequence number (the largest is " +
                 std::to_string(std::numeric_limits<uint64_t>::max()) + ")";
        return false;
    }
    // Anything else is a time, which the service reads against its own clock.
    (*request)["since"] =
        failed == std::errc() && end == since.data() + since.size() ? Json(sequence) : Json(since);
    return true;
}

Json journalClearRequest() { return {{"command", "journal clear"}}; }

Json resetRequest() { return {{"command", "reset"}}; }

bool verifyRequest(const ExpectedCalls& expected, Json* request, std::string* error) {
    *request = {{"command", "verify"}, {"method", expected.method}};
    if (!expected.args.empty()) {
        Json args;
        if (!parseStrictJson(expected.args, &args, error)) return false;
        (*request)["args"] = args;
    }
    if (expected.count >= 0) (*request)["count"] = expected.count;
    if (expected.atLeast >= 0) (*request)["atLeast"] = expected.atLeast;
    return true;
}

}  // namespace zqfactory
