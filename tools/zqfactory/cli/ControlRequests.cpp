#include "cli/ControlRequests.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "control/Scenario.h"
#include "values/StrictJson.h"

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
        std::ifstream file(rules, std::ios::binary);
        if (!file) {
            *error = "cannot read " + rules + " (give a scenario file or the rules as JSON)";
            return false;
        }
        document.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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

Json journalRequest(const std::string& method, const std::string& since) {
    Json request = {{"command", "journal"}};
    if (!method.empty()) request["method"] = method;
    if (!since.empty()) {
        const bool digits = since.find_first_not_of("0123456789") == std::string::npos;
        request["since"] = digits ? Json(std::stoull(since)) : Json(since);
    }
    return request;
}

Json journalClearRequest() { return {{"command", "journal clear"}}; }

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
