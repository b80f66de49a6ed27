// Scenario rules: which calls the simulator answers differently from its store, and how.
//
// A scenario is a JSON document {"rules": [RULE, ...]}. A rule names a method, may match its
// arguments by parameter name, and gives one answer or a list of answers in order:
//
//   {"id": "camera-flaky", "method": "getTestResult", "args": {"test": 3},
//    "answers": [{"error": {"code": 7, "message": "camera busy"}},
//                {"error": {"code": 7, "message": "camera busy"}},
//                {"result": {"intValue": 0, "strValue": "camera: PASS"}}]}
//
// Arguments match by equality (the value in the command line's JSON form) or by an object of
// operators: "equals" (any kind), "matches" (an RE2 pattern the whole string must match),
// "contains" and "prefix" (strings), "min" and "max" (integers, inclusive), "prefix" (hex) and
// "length" (bytes).
//
// An answer is one of {"result": VALUE}, {"error": {"code", "message"}} (service-specific),
// {"exception": {"code", "message"}} (an EX_ name or its number), {"die": true} or
// {"hang": true}, or none of them for the store's own answer; "delayMs" (a number, or
// {"min", "max"}) waits first. A rule answers at most "times" matches; with "answers" the k-th
// match gets the k-th answer (the last one repeating) and "times" defaults to their number.
//
// Rules are tried by "priority" (1 first, 5 when not given), then in the order they were put in
// place. A rule of a "scenario" (a name) applies only while that scenario is in its
// "requiredState" (when given) and, once it answers, moves it to its "newState"; every scenario
// starts in "Started". A rule with a "probability" (0 to 1) answers only that share of its
// matches, drawn from the service's seed, so the same seed picks the same matches every run.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "values/Json.h"

namespace zqfactory {

// NOLINTNEXTLINE(bugprone-exception-escape): Json's implicit members, not ours
struct Answer {
    enum class Kind { kStore, kResult, kServiceError, kException, kDie, kHang };
    Kind kind = Kind::kStore;
    Json result;       // kResult: the value in its canonical JSON form
    int32_t code = 0;  // kServiceError: the error; kException: the exception code
    std::string message;
    int64_t delayMinMs = 0;
    int64_t delayMaxMs = 0;
};

// Tests one argument in its canonical JSON form.
using ArgumentTest = std::function<bool(const Json& argument)>;

// NOLINTNEXTLINE(bugprone-exception-escape): Json's implicit members, not ours
struct Rule {
    static constexpr int64_t kDefaultPriority = 5;
    static constexpr int64_t kLowestPriority = std::numeric_limits<int32_t>::max();
    static constexpr const char* kStartedState = "Started";

    std::string id;
    std::string method;
    std::vector<std::pair<std::string, ArgumentTest>> arguments;  // parameter name, test
    std::vector<Answer> answers;
    std::optional<int64_t> times;     // unset: without end
    std::optional<int64_t> priority;  // unset: kDefaultPriority, or what stub add gives
    std::string scenario;             // empty: the rule belongs to no scenario
    std::optional<std::string> requiredState;
    std::optional<std::string> newState;
    double probability = 1.0;
    Json source;         // as written, for listing
    std::string origin;  // "FILE: rules[2]"

    bool matches(const Json& arguments) const;
};

// Reads a scenario document. `origin` names it in messages ("station.json"); rules without an
// "id" get one when they are put in place (ScenarioRules). False, with the reason and the path
// in the JSON, for anything that does not fit: nothing of a bad document is kept.
bool parseScenario(const std::string& text, const std::string& origin, std::vector<Rule>* rules,
                   std::string* error);
// The same for a document already read; a lone rule object is taken as a scenario of one rule.
bool scenarioFromJson(const Json& document, const std::string& origin, std::vector<Rule>* rules,
                      std::string* error);

// Tests for a method's arguments ({"name": MATCH, ...}), as a rule's "args" and `verify --args`
// write them. `path` is where the object stands in its document.
bool argumentTestsFromJson(const std::string& method, const Json& args, const std::string& path,
                           std::vector<std::pair<std::string, ArgumentTest>>* tests,
                           std::string* error);

// Reads every scenario a path names: a file, or each *.json file of a folder in name order.
bool loadScenarioPath(const std::string& path, std::vector<Rule>* rules, std::string* error);

}  // namespace zqfactory
