// Scenario rules in-process: which arguments a rule matches, and which rules are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/Scenario.h"
#include "control/ScenarioRules.h"
#include "values/MethodCommands.h"

#include "support/TemporaryFolder.h"

namespace zq_test {
namespace {

using zqfactory::Json;
using zqfactory::Rule;

// Checks scenario rules inside this process, with no service running: how JSON text becomes rules,
// which calls a rule matches, and which answer a call then gets. Text goes through parseScenario,
// or loadScenarioPath for files, into a vector of Rule; a rule is asked directly with matches, or
// the vector is added to a ScenarioRules and asked with decide. ScenarioRules keeps a count of
// matches per rule, so the order and number of decide calls matter. Refused input has to leave a
// message that names the position of the fault and leave the vector empty. The last test checks
// the command table that rules and calls are named by.
Rule onlyRule(const std::string& text) {
    std::vector<Rule> rules;
    std::string error;
    EXPECT_TRUE(zqfactory::parseScenario(text, "t.json", &rules, &error)) << error;
    return rules.empty() ? Rule{} : rules.front();
}

TEST(ScenarioMatching, ArgumentsMatchByTheirKind) {
    const struct {
        const char* method;
        const char* match;  // the rule's "args"
        const char* call;   // the call's arguments, in the command line's JSON forms
        bool matches;
    } cases[] = {
        {"getTestResult", R"({"test": 3})", R"({"test": 3})", true},
        {"getTestResult", R"({"test": 3})", R"({"test": 4})", false},
        {"getTestResult", R"({})", R"({"test": 4})", true},
        {"getTestResult", R"({"test": {"min": 2, "max": 4}})", R"({"test": 4})", true},
        {"getTestResult", R"({"test": {"min": 2, "max": 4}})", R"({"test": 5})", false},
        {"getTestResult", R"({"test": {"max": -1}})", R"({"test": -2147483648})", true},
        {"getBoundPlmnInfo", R"({"plmn": {"min": 9223372036854775807}})",
         R"({"slot": 0, "plmn": 9223372036854775807})", true},
        // A pattern matches the whole string, not a part of it.
        {"rtDDRTest", R"j({"mode": {"matches": "fa(st|il)"}})j",
         R"({"mode": "fast", "size": "", "pattern": ""})", true},
        {"rtDDRTest", R"j({"mode": {"matches": "fa(st|il)"}})j",
         R"({"mode": "faster", "size": "", "pattern": ""})", false},
        // RE2's syntax, over UTF-8 text: \d is a digit, and "." one character of any length.
        {"rtDDRTest", R"({"mode": {"matches": "\\d+ MB"}})",
         R"({"mode": "512 MB", "size": "", "pattern": ""})", true},
        {"rtDDRTest", R"({"mode": {"matches": "caf."}})",
         R"({"mode": "caf\u00e9", "size": "", "pattern": ""})", true},
        {"rtDDRTest", R"({"mode": {"contains": "as", "prefix": "f"}})",
         R"({"mode": "fast", "size": "", "pattern": ""})", true},
        {"rtDDRTest", R"({"mode": {"contains": "as", "prefix": "x"}})",
         R"({"mode": "fast", "size": "", "pattern": ""})", false},
        // Strings are text, always UTF-8, matched as such.
        {"rtDDRTest", R"({"mode": "\u00e9t\u00e9"})",
         "{\"mode\": \"\xc3\xa9t\xc3\xa9\", \"size\": \"\", \"pattern\": \"\"}", true},
        {"rtDDRTest", R"({"mode": {"prefix": "\u00e9"}})",
         "{\"mode\": \"\xc3\xa9t\xc3\xa9\", \"size\": \"\", \"pattern\": \"\"}", true},
        // Bytes: equal in either case of hex, by prefix, by length.
        {"oeminfo_write", R"({"data": "00FF"})", R"({"id": 1, "size": 2, "data": "00ff"})", true},
        {"oeminfo_write", R"({"data": {"prefix": "00"}})",
         R"({"id": 1, "size": 2, "data": "00ff"})", true},
        {"oeminfo_write", R"({"data": {"prefix": "ff"}})",
         R"({"id": 1, "size": 2, "data": "00ff"})", false},
        {"oeminfo_write", R"({"data": {"length": 2}})", R"({"id": 1, "size": 2, "data": "00ff"})",
         true},
        {"oeminfo_write", R"({"data": {"length": 1}})", R"({"id": 1, "size": 2, "data": "00ff"})",
         false},
        // A record equals when every field does; the fields left out are their defaults.
        {"sendFmdOperation", R"({"command": {"intValue1": 5}})",
         R"({"command": {"intValue1": 5, "strValue1": ""}})", true},
        {"sendFmdOperation", R"({"command": {"intValue1": 5}})",
         R"({"command": {"intValue1": 5, "intValue2": 1}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.match + " against " + c.call);
        const Rule rule = onlyRule(std::string(R"({"rules": [{"method": ")") + c.method +
                                   R"(", "args": )" + c.match + R"(, "answer": {}}]})");
        // The service matches arguments in the form it writes them.
        Json call = Json::object();
        for (const zqfactory::Parameter& parameter :
             zqfactory::findMethodCommand(c.method)->parameters) {
            std::string error;
            ASSERT_TRUE(parameter.canonical(Json::parse(c.call)[parameter.name], parameter.name,
                                            &call[parameter.name], &error))
                << error;
        }
        EXPECT_EQ(rule.matches(call), c.matches);
    }
}

// A long argument is matched without recursion per character (std::regex overflows a thread's
// stack at a few hundred kilobytes) and in linear time, a miss included (an unanchored search
// tries every start: minutes for this one).
TEST(ScenarioMatching, APatternMatchesALongArgument) {
    const Rule rule = onlyRule(
        R"j({"rules": [{"method": "rtMapperTest", "args": {"parameter": {"matches": "(a|b)*c"}},
                        "answer": {}}]})j");
    // This is 1,048,576 characters, well past the size at which a matcher that recurses per
    // character runs out of stack.
    const std::string longText(1 << 20, 'a');
    // The two calls differ in the final "c" alone. With it the pattern takes the whole string;
    // without it the matcher has to go through all the characters before it can say no, which is
    // the slow case.
    EXPECT_TRUE(rule.matches(Json{{"parameter", longText + "c"}}));
    EXPECT_FALSE(rule.matches(Json{{"parameter", longText}}));
}

TEST(ScenarioMatching, RulesAreRefusedAtTheirPosition) {
    // Compiled, this would take some 5 MB: past what one pattern may take.
    std::string tooLarge;
    for (int i = 0; i < 300; ++i) tooLarge += "x{1000}";
    const struct {
        std::string scenario;
        std::string says;
    } cases[] = {
        {R"({"rules": [{"method": "getTestResult", "args": {"test": "3"}, "answer": {}}]})",
         "t.json: rules[0].args.test: expected an int32, not a string"},
        {R"({"rules": [{}, {"method": "getTestReslt", "answer": {}}]})",
         "t.json: rules[0].method: a rule names its method"},
        {R"({"rules": [{"method": "getTestReslt", "answer": {}}]})",
         "t.json: rules[0].method: no method \"getTestReslt\"; did you mean getTestResult"},
        {R"({"rules": [{"method": "getTestResult", "args": {"tset": 1}, "answer": {}}]})",
         "t.json: rules[0].args: getTestResult has no parameter \"tset\"; did you mean test?"},
        {R"j({"rules": [{"method": "rtDDRTest", "args": {"mode": {"matches": "(a"}}, "answer": {}}]})j",
         "t.json: rules[0].args.mode.matches: \"(a\" is not an RE2 regular expression: missing )"},
        // Counted repetitions nested to explode (POSIX regcomp took 7 GB and 40 s for this one).
        {R"j({"rules": [{"method": "rtDDRTest", "args": {"mode": {"matches": "(a{1,255}){1,255}"}}, "answer": {}}]})j",
         "t.json: rules[0].args.mode.matches: \"(a{1,255}){1,255}\" is not an RE2 regular "
         "expression: invalid repetition size: {1,255} (a count may be at most 1000, nested "
         "counts multiplied)"},
        {R"({"rules": [{"method": "rtDDRTest", "args": {"mode": {"matches": ")" + tooLarge +
             R"("}}, "answer": {}}]})",
         "t.json: rules[0].args.mode.matches: the pattern \"x{1000}x{1000}x{1000}x{1000}x{1000}"
         "x{1000}x{1000}x{1000}x{10\"... (2100 bytes) is too large: compiled, it would take more "
         "than 1 MiB"},
        {R"({"rules": [{"method": "getTestResult", "args": {"test": {"matches": "3"}}, "answer": {}}]})",
         "t.json: rules[0].args.test: \"matches\" does not apply to test (int32; it takes: equals, "
         "min, max)"},
        {R"({"rules": [{"method": "getTestResult", "args": {"test": {"min": 4, "max": 3}}, "answer": {}}]})",
         "rules[0].args.test: min 4 is above max 3"},
        {R"({"rules": [{"method": "getTestResult", "answer": {"result": {"intValue": "0"}}}]})",
         "t.json: rules[0].answer.result.intValue: expected an int32, not a string"},
        {R"({"rules": [{"method": "getTestResult", "answer": {"result": {"boolValue": true}}}]})",
         "t.json: rules[0].answer.result: IFacIntStr has no field \"boolValue\""},
        {R"({"rules": [{"method": "getFuseState", "answers": [{}, {"result": "0"}]}]})",
         "t.json: rules[0].answers[1].result: expected an int32, not a string"},
        {R"({"rules": [{"method": "getFuseState", "answer": {"eror": {"code": 1}}}]})",
         "t.json: rules[0].answer: unknown key \"eror\"; did you mean error?"},
        {R"({"rules": [{"method": "getFuseState", "answer": {"error": {"code": 1}, "die": true}}]})",
         "rules[0].answer: give one of result, error, exception, die and hang, not several"},
        {R"({"rules": [{"method": "getFuseState", "answer": {"exception": {"code": "EX_ILEGAL_STATE"}}}]})",
         "rules[0].answer.exception.code: no exception \"EX_ILEGAL_STATE\"; did you mean "
         "EX_ILLEGAL_STATE?"},
        {R"({"rules": [{"method": "getFuseState", "answer": {"exception": {"code": -8}}}]})",
         "is a service-specific error: write it as \"error\""},
        {R"({"rules": [{"method": "getFuseState", "answer": {"delayMs": -1}}]})",
         "rules[0].answer.delayMs: expected an integer from 0 to 3600000, not -1"},
        {R"({"rules": [{"method": "getFuseState", "answer": {"delayMs": {"min": 5}}}]})",
         "rules[0].answer.delayMs: a range needs both \"min\" and \"max\""},
        {R"({"rules": [{"method": "getFuseState", "answer": {"delayMs": {"min": 20, "max": 10}}}]})",
         "t.json: rules[0].answer.delayMs: min 20 is above max 10"},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "times": 0}]})",
         "rules[0].times: expected an integer from 1"},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "answers": [{}]}]})",
         "rules[0]: give either \"answer\" or \"answers\""},
        {R"({"rules": [{"method": "getInterfaceHash", "answer": {}}]})",
         "is answered by the interface itself"},
        {R"({"rules": [{"id": "a", "method": "getFuseState", "answer": {}},
                       {"id": "a", "method": "getFuseState", "answer": {}}]})",
         "t.json: rules[1].id: \"a\" is already the id of rules[0]"},
        {R"({"rule": []})", "t.json: expected {\"rules\": [...]}"},
        {R"({"rules": [], "extra": 1})", "t.json: the scenario: unknown key \"extra\""},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "answer": {}}]})",
         "t.json: 'rules[0].answer' is given twice"},
        {R"({"rules": [)", "t.json: not valid JSON"},
        // Hex is for bytes: a string is text, and a device refuses one that is not UTF-8.
        {R"({"rules": [{"method": "rtDDRTest", "args": {"mode": {"equals": {"hex": "ff00"}}}, "answer": {}}]})",
         "t.json: rules[0].args.mode.equals: expected a string, not {\"hex\": ...}: hex is for "
         "bytes"},
        {R"({"rules": [{"method": "rtDDRTest", "args": {"mode": {"prefix": {"hex": "ff"}}}, "answer": {}}]})",
         "t.json: rules[0].args.mode.prefix: expected a string, not {\"hex\": ...}"},
        {"{\"rules\": [{\"method\": \"rtDDRTest\", \"args\": {\"mode\": \"\xff\"}, \"answer\": "
         "{}}]}",
         "t.json: the text is not valid UTF-8, and a device refuses a string that is not"},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "priority": 0}]})",
         "t.json: rules[0].priority: expected an integer from 1 to 2147483647, not 0"},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "newState": "b"}]})",
         "t.json: rules[0].newState: a state belongs to a scenario: give the rule a \"scenario\""},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "scenario": ""}]})",
         "t.json: rules[0].scenario: expected a name, not \"\""},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "scenario": "s",
                        "requiredState": 1}]})",
         "t.json: rules[0].requiredState: expected a name, not 1"},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "probability": 1.5}]})",
         "t.json: rules[0].probability: expected a number from 0 to 1"},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "probability": "10%"}]})",
         "t.json: rules[0].probability: expected a number from 0 to 1"},
        {R"({"rules": [{"method": "getFuseState", "answer": {}, "sceanrio": "s"}]})",
         "t.json: rules[0]: unknown key \"sceanrio\"; did you mean scenario?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::vector<Rule> rules;
        std::string error;
        EXPECT_FALSE(zqfactory::parseScenario(c.scenario, "t.json", &rules, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(rules.empty()) << "nothing of a bad scenario is kept";
    }
}

// Rules in order: the first that matches and is not used up answers, each answer of a list in
// turn, the last one repeating up to "times".
TEST(ScenarioMatching, AnswersFollowTheOrderOfRulesAndMatches) {
    zqfactory::ScenarioRules live;
    std::vector<Rule> rules;
    std::string error;
    // "twice" and "list" are for the same method, so "list" is reached once "twice" has had its 2
    // matches. "list" has 2 answers but 4 matches, so its last answer has to serve matches 2, 3
    // and 4. "range" is for another method and is untouched by the first loop.
    ASSERT_TRUE(zqfactory::parseScenario(R"({"rules": [
        {"id": "twice", "method": "getFuseState", "answer": {"result": 1}, "times": 2},
        {"id": "list", "method": "getFuseState", "times": 4,
         "answers": [{"result": 2}, {"result": 3}]},
        {"id": "range", "method": "getTestResult", "answer": {"delayMs": {"min": 10, "max": 20}}}
    ]})",
                                         "t.json", &rules, &error))
        << error;
    ASSERT_TRUE(live.add(rules, &error)) << error;
    const Json noArgs = Json::object();
    // One entry per call: 1, 1 from "twice", then 2, 3, 3, 3 from "list". By the seventh call both
    // rules are used up, and null stands for a call that no rule answers and that goes to the
    // store.
    const std::vector<Json> expected = {1, 1, 2, 3, 3, 3, nullptr};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        // decide counts the match as it answers, so it is called once per step and its result
        // kept. A second call for the same step would use up a match and shift all the later
        // answers.
        const zqfactory::Decision decision = live.decide("getFuseState", noArgs);
        if (expected[i].is_null()) {
            EXPECT_EQ(decision.answer.kind, zqfactory::Answer::Kind::kStore);
            EXPECT_EQ(decision.ruleId, "");
        } else {
            EXPECT_EQ(decision.answer.result, expected[i]);
        }
    }
    // A delay range gives a delay within it, the same one for the same match every time.
    zqfactory::ScenarioRules again;
    // `again` starts with the same rules and no matches. The seven calls above did not touch
    // "range" in `live`, so both sets begin the next loop at the first match of that rule.
    ASSERT_TRUE(again.add(rules, &error));
    for (int i = 0; i < 5; ++i) {
        // Both sets are asked once per turn, so turn i compares the same match number in each. The
        // rule has one answer and no "times", and it goes on answering for all five turns.
        const int64_t first = live.decide("getTestResult", Json{{"test", 1}}).delayMs;
        EXPECT_GE(first, 10);
        EXPECT_LE(first, 20);
        EXPECT_EQ(again.decide("getTestResult", Json{{"test", 1}}).delayMs, first);
    }
    // Ids are unique among the rules in place: adding a taken one adds nothing.
    EXPECT_FALSE(live.add(rules, &error));
    // All three ids are taken; the message names the first of them.
    EXPECT_NE(error.find("the id \"twice\" is taken"), std::string::npos) << error;
    // The count is still three although "twice" and "list" are used up: a rule that no longer
    // answers stays in the list until it is cleared.
    EXPECT_EQ(live.list().size(), 3u);
    EXPECT_TRUE(live.clear("list", &error));
    // Clearing an id that is no longer there is a failure, not a silent success, so a mistyped id
    // is noticed.
    EXPECT_FALSE(live.clear("list", &error));
    EXPECT_EQ(live.list().size(), 2u);
}

// Held by pointer: rules in place are not copied.
std::unique_ptr<zqfactory::ScenarioRules> rulesOf(const std::string& scenario, uint64_t seed = 0) {
    auto live = std::make_unique<zqfactory::ScenarioRules>();
    live->setSeed(seed);
    std::vector<Rule> rules;
    std::string error;
    EXPECT_TRUE(zqfactory::parseScenario(scenario, "t.json", &rules, &error)) << error;
    EXPECT_TRUE(live->add(rules, &error)) << error;
    return live;
}

// Which rule answers each call of a sequence: "" for the store.
std::vector<std::string> answeringRules(zqfactory::ScenarioRules& live,
                                        const std::vector<std::string>& methods) {
    std::vector<std::string> ids;
    for (const std::string& method : methods) {
        ids.push_back(live.decide(method, Json::object()).ruleId);
    }
    return ids;
}

// Priorities put rules first whatever their place, states let one rule's answer change which
// rules apply, and a reset starts it all over.
TEST(ScenarioMatching, PrioritiesAndScenarioStatesChooseTheRule) {
    const std::string reboot = R"({"rules": [
        {"id": "fails", "method": "rtDDRTest", "scenario": "ddr", "requiredState": "Started",
         "answer": {"result": {"intValue": 1, "strValue": "FAIL"}}},
        {"id": "reboot", "method": "rtWatchdogCtrl", "scenario": "ddr", "newState": "rebooted",
         "answer": {}},
        {"id": "passes", "method": "rtDDRTest", "scenario": "ddr", "requiredState": "rebooted",
         "answer": {"result": {"intValue": 0, "strValue": "PASS"}}},
        {"id": "usb", "method": "usbPlugControl", "scenario": "usb", "requiredState": "Started",
         "newState": "plugged", "answer": {}},
        {"id": "back", "method": "getFuseState", "scenario": "ddr", "newState": "Started",
         "answer": {}},
        {"id": "late", "method": "getFuseState", "priority": 9, "answer": {"result": 9}},
        {"id": "early", "method": "getFuseState", "priority": 1, "times": 1, "answer": {"result": 1}}
    ]})";
    const struct {
        const char* what;
        std::vector<std::string> calls;
        std::vector<std::string> rules;
    } cases[] = {
        {"fails until the reboot, then passes",
         {"rtDDRTest", "rtDDRTest", "rtWatchdogCtrl", "rtDDRTest", "rtWatchdogCtrl", "rtDDRTest"},
         {"fails", "fails", "reboot", "passes", "reboot", "passes"}},
        {"each scenario has its own state",
         {"usbPlugControl", "usbPlugControl", "rtDDRTest"},
         {"usb", "", "fails"}},
        {"priority 1 before the file's order, 5 before 9; a new state of Started goes back",
         {"rtWatchdogCtrl", "getFuseState", "getFuseState", "rtDDRTest", "getFuseState"},
         {"reboot", "early", "back", "fails", "back"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto live = rulesOf(reboot);
        EXPECT_EQ(answeringRules(*live, c.calls), c.rules);
    }
    const auto owned = rulesOf(reboot);
    zqfactory::ScenarioRules& live = *owned;
    answeringRules(live, {"rtWatchdogCtrl", "usbPlugControl", "getFuseState", "rtWatchdogCtrl"});
    EXPECT_EQ(live.scenarioStates(), Json({{"ddr", "rebooted"}, {"usb", "plugged"}}));
    EXPECT_EQ(live.list()[0]["id"], "early") << "listed in matching order";
    live.reset();
    EXPECT_EQ(live.scenarioStates(), Json({{"ddr", "Started"}, {"usb", "Started"}}));
    EXPECT_EQ(live.list()[0]["matched"], 0);
    EXPECT_EQ(answeringRules(live, {"rtDDRTest", "getFuseState", "usbPlugControl"}),
              (std::vector<std::string>{"fails", "early", "usb"}))
        << "used-up rules answer again after a reset";

    // Rules added at run time with a priority go before those in place.
    std::vector<Rule> added;
    std::string error;
    ASSERT_TRUE(zqfactory::parseScenario(
        R"({"rules": [{"id": "now", "method": "rtDDRTest", "answer": {}},
                      {"id": "own", "method": "rtDDRTest", "priority": 7, "answer": {}}]})",
        "added", &added, &error));
    ASSERT_TRUE(live.add(added, &error, nullptr, 2)) << error;
    EXPECT_EQ(answeringRules(live, {"rtDDRTest"}), std::vector<std::string>{"now"});
    EXPECT_EQ(live.list()[1]["id"], "now");
    EXPECT_EQ(live.list()[1]["priority"], 2);
}

// A probability answers about that share of the matches, the same ones for the same seed; the
// others go on to the next rule.
TEST(ScenarioMatching, AProbabilityAnswersItsShareOfMatchesTheSameForTheSameSeed) {
    const std::string flaky = R"({"rules": [
        {"id": "flaky", "method": "getFuseState", "probability": 0.1, "answer": {"result": 1}},
        {"id": "never", "method": "getFuseState", "probability": 0, "answer": {"result": 2}},
        {"id": "always", "method": "getFuseState", "probability": 1, "times": 3000,
         "answer": {"result": 3}}]})";
    constexpr size_t kCalls = 2000;
    const std::vector<std::string> calls(kCalls, "getFuseState");
    const auto first = rulesOf(flaky, 7);
    const auto again = rulesOf(flaky, 7);
    const auto otherSeed = rulesOf(flaky, 8);
    const std::vector<std::string> answered = answeringRules(*first, calls);
    EXPECT_EQ(answeringRules(*again, calls), answered);
    EXPECT_NE(answeringRules(*otherSeed, calls), answered);
    const auto flakyCount = std::count(answered.begin(), answered.end(), "flaky");
    // 200 expected; the bound is some seven standard deviations wide.
    EXPECT_GT(flakyCount, 100);
    EXPECT_LT(flakyCount, 300);
    EXPECT_EQ(std::count(answered.begin(), answered.end(), "never"), 0);
    EXPECT_EQ(std::count(answered.begin(), answered.end(), "always"),
              static_cast<long>(kCalls) - flakyCount);
    // A reset draws the same matches again.
    first->reset();
    EXPECT_EQ(answeringRules(*first, calls), answered);
}

// A folder is its *.json files in name order, whatever order they were made in; anything else
// in it is left alone.
TEST(ScenarioMatching, AFolderIsReadInNameOrder) {
    const TemporaryFolder scratch("zqfactory-scenarios-");
    const std::string& folder = scratch.path();
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name) << text;
    };
    // Made neither in name order nor in its reverse, each newer than the one after it by name:
    // the folder's own order, its files' inodes and their times all differ from name order.
    const std::vector<std::string> names = {"c", "e", "a", "d", "b", "f"};
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const std::string& name : names) {
        write(name + ".json",
              R"({"rules": [{"id": ")" + name + R"(", "method": "getFuseState", "answer": {}}]})");
        std::filesystem::last_write_time(folder + "/" + name + ".json",
                                         now - std::chrono::minutes(name[0]));
    }
    write("notes.txt", "not a scenario");
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") listed.push_back(entry.path().stem().string());
    }
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_NE(listed, sorted) << "the folder lists its files in name order already";
    std::vector<Rule> rules;
    std::string error;
    ASSERT_TRUE(zqfactory::loadScenarioPath(folder, &rules, &error)) << error;
    std::vector<std::string> ids;
    for (const Rule& rule : rules) ids.push_back(rule.id);
    EXPECT_EQ(ids, sorted);
    ASSERT_EQ(rules.size(), names.size());
    EXPECT_EQ(rules[1].origin, folder + "/b.json: rules[0]");

    write("c.json", R"({"rules": [{"method": "getFuseStat", "answer": {}}]})");
    rules.clear();
    EXPECT_FALSE(zqfactory::loadScenarioPath(folder, &rules, &error));
    EXPECT_NE(error.find(folder + "/c.json: rules[0].method: no method"), std::string::npos)
        << error;
    EXPECT_TRUE(rules.empty());

    const TemporaryFolder empty("zqfactory-scenarios-");
    EXPECT_FALSE(zqfactory::loadScenarioPath(empty.path(), &rules, &error));
    EXPECT_NE(error.find("holds no *.json file"), std::string::npos) << error;

    // A folder named like a scenario is refused by name, not read as a file.
    std::filesystem::create_directory(empty.path() + "/inner.json");
    EXPECT_FALSE(zqfactory::loadScenarioPath(empty.path(), &rules, &error));
    EXPECT_NE(error.find(empty.path() + "/inner.json is a folder, not a file"), std::string::npos)
        << error;
}

// The simulator names each call it serves, for its rules and its journal, by the command its
// code finds: every code must find its own method, with its own argument names.
TEST(ScenarioMatching, EachMethodCodeFindsItsOwnCommand) {
    for (const zqfactory::MethodCommand& command : zqfactory::methodCommands()) {
        const zqfactory::MethodCommand* found = zqfactory::findMethodCommand(command.code);
        ASSERT_NE(found, nullptr) << command.name;
        EXPECT_EQ(found->name, command.name);
        EXPECT_EQ(found->signature(), command.signature());
    }
    EXPECT_EQ(zqfactory::findMethodCommand(transaction_code_t{0}), nullptr);
}

}  // namespace
}  // namespace zq_test
