/*
 * Turns scenario JSON into rules, checking it as it is read so that mistakes show up before a call
 * is answered. loadScenarioPath finds the files, parseScenario parses each text, and
 * scenarioFromJson has ruleFromJson build each rule. That in turn makes the arguments into test
 * functions and the answers into Answer values. Each step returns false with a reason that names
 * the place, such as rules[2].answers[0].delayMs. New rules reach the caller's vector only once
 * everything given has been accepted; Rule::matches later runs the stored tests on a call's
 * arguments.
 */
#include "control/Scenario.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_map>

#include <android/binder_status.h>
#include <re2/re2.h>

#include "values/ClosestNames.h"
#include "values/LosslessText.h"
#include "values/MethodCommands.h"
#include "values/StatusNames.h"
#include "values/StrictJson.h"
#include "values/TextFile.h"

namespace zqfactory {
namespace {

// A delay longer than this is a typo (seconds written as milliseconds twice over), not a test.
constexpr int64_t kMaxDelayMs = int64_t{3600} * 1000;

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// Refuses keys the object may not have, so a typo is not silently ignored.
bool onlyKeys(const Json& object, const std::vector<std::string>& allowed, const std::string& path,
              std::string* error) {
    for (const auto& item : object.items()) {
        if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
            *error = path + ": unknown key " + readable(item.key()) +
                     suggestion(item.key(), allowed) + " (it takes: " + joined(allowed) + ")";
            return false;
        }
    }
    return true;
}

// Large unsigned values are compared as unsigned first: 18446744073709551615 read as int64_t would
// become -1 and could pass a range that includes it. `max` must not be negative, since the cast
// would turn it into a huge number. A number with a fraction part, even 5.0, is no integer to Json
// and is refused. `out` is left alone on failure.
bool integerIn(const Json& value, int64_t min, int64_t max, const std::string& path, int64_t* out,
               std::string* error) {
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(max)) ||
        value.get<int64_t>() < min || value.get<int64_t>() > max) {
        *error = path + ": expected an integer from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", not " +
                 (value.is_number_integer() ? value.dump() : jsonKindName(value));
        return false;
    }
    *out = value.get<int64_t>();
    return true;
}

bool textOf(const Json& value, const std::string& path, std::string* text, std::string* error) {
    // stringFromJson leaves its reason in `error`, and the path is then put in front of it.
    if (!stringFromJson(value, text, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

// An RE2 pattern that the whole string must match. RE2 matches in time linear in the string,
// without recursion, so no argument can stall a binder thread or overflow its stack; and it
// compiles a pattern only within the memory it is given, so a pattern written to explode is
// refused where it is read (by ctl and by the service alike) instead of taking that memory.
class Pattern {
public:
    // What one pattern may take, compiled and while it matches: hundreds of times what a
    // station's patterns need, and small enough for thousands of rules.
    static constexpr int64_t kMaxMemory = int64_t{1} << 20;

    // Null with the reason, which starts with the pattern as written.
    static std::shared_ptr<Pattern> compile(const std::string& text, std::string* error) {
        RE2::Options options;
        options.set_max_mem(kMaxMemory);
        options.set_log_errors(false);  // the reason goes into the message, at its place
        // Shared because the test that uses it is stored in a std::function, which has to be
        // copyable; each copy then refers to the one compiled pattern. The private constructor
        // rules out std::make_shared.
        auto pattern = std::shared_ptr<Pattern>(new Pattern(text, options));
        const RE2& regex = pattern->mRegex;
        if (regex.ok()) return pattern;
        // The memory limit gets a message of its own, as such a pattern may be well formed and
        // only needs to be made smaller.
        if (regex.error_code() == RE2::ErrorPatternTooLarge) {
            *error = "the pattern " + shortened(text) +
                     " is too large: compiled, it would take more than " +
                     std::to_string(kMaxMemory >> 20) +
                     " MiB (use a shorter one, or \"contains\" and \"prefix\")";
        } else {
            *error = shortened(text) + " is not an RE2 regular expression: " + regex.error();
            if (regex.error_code() == RE2::ErrorRepeatSize) {
                *error += " (a count may be at most 1000, nested counts multiplied)";
            }
        }
        return nullptr;
    }

    // The match is anchored at both ends: the pattern "ab" matches "ab" but not "abc", which takes
    // "ab.*".
    bool wholeMatch(const std::string& text) const { return RE2::FullMatch(text, mRegex); }

private:
    Pattern(const std::string& text, const RE2::Options& options) : mRegex(text, options) {}

    // A long pattern is named by its start and its length: the message is for reading.
    static std::string shortened(const std::string& text) {
        constexpr size_t kShown = 60;
        if (text.size() <= kShown) return readable(text);
        return readable(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) + " bytes)";
    }

    RE2 mRegex;
};

// Every operator that operatorsFor offers for some kind must be listed here too. One missing from
// this list would make isOperatorObject take its object for a plain value to compare with.
const std::vector<std::string> kOperators = {"equals", "contains", "length", "matches",
                                             "max",    "min",      "prefix"};

// Tells {"min": 1} from a value that happens to be an object. A single key that is no operator
// makes the whole object a value, and so does having no keys at all. A value whose keys all look
// like operators has to be wrapped, as in {"equals": {"min": 1}}; CallRecording::scenario wraps
// every argument this way.
bool isOperatorObject(const Json& value) {
    if (!value.is_object() || value.empty()) return false;
    for (const auto& item : value.items()) {
        if (std::find(kOperators.begin(), kOperators.end(), item.key()) == kOperators.end()) {
            return false;
        }
    }
    return true;
}

bool isInteger(const std::string& kind) { return kind == "int32" || kind == "int64"; }

// What is offered here must have its branch in argumentTest, whose last branch takes whatever is
// left to be the length of bytes. A kind not named here can only be tested for equality.
std::vector<std::string> operatorsFor(const std::string& kind) {
    if (kind == "string") return {"equals", "matches", "contains", "prefix"};
    if (isInteger(kind)) return {"equals", "min", "max"};
    if (kind == "bytes") return {"equals", "prefix", "length"};
    return {"equals"};
}

// One parameter's test: all of its operators must hold.
bool argumentTest(const Parameter& parameter, const Json& match, const std::string& path,
                  ArgumentTest* test, std::string* error) {
    if (!isOperatorObject(match)) {
        Json expected;
        // The expected value is brought to canonical form once, when the rule is read. The
        // comparison is then a plain ==, which holds only if the call's arguments come in
        // canonical form as well.
        if (!parameter.canonical(match, path, &expected, error)) return false;
        *test = [expected](const Json& argument) { return argument == expected; };
        return true;
    }
    const std::vector<std::string> allowed = operatorsFor(parameter.kind);
    std::vector<ArgumentTest> tests;
    for (const auto& item : match.items()) {
        const std::string& op = item.key();
        const Json& operand = item.value();
        std::string at = path;
        at += "." + op;
        if (std::find(allowed.begin(), allowed.end(), op) == allowed.end()) {
            *error = path;
            *error += ": \"" + op + "\" does not apply to " + parameter.name;
            *error += " (" + parameter.kind + "; it takes: " + joined(allowed) + ")";
            return false;
        }
        // Handled ahead of the branches by kind, as it applies to each of them; the branches below
        // need not expect it.
        if (op == "equals") {
            Json expected;
            if (!parameter.canonical(operand, at, &expected, error)) return false;
            tests.emplace_back([expected](const Json& argument) { return argument == expected; });
        } else if (parameter.kind == "string") {
            std::string text;
            if (!textOf(operand, at, &text, error)) return false;
            std::shared_ptr<Pattern> pattern;
            if (op == "matches") {
                std::string why;
                pattern = Pattern::compile(text, &why);
                if (pattern == nullptr) {
                    *error = at;
                    *error += ": " + why;
                    return false;
                }
            }
            // Captures copies, because the test outlives both the JSON it was read from and this
            // loop. `pattern` is set only for "matches", which is how the test tells that operator
            // from the other two.
            tests.emplace_back([op, text, pattern](const Json& argument) {
                std::string value;
                std::string ignored;
                // An argument that does not give a string simply fails the test, and the reason is
                // dropped: at this point a call is being matched, not a scenario read.
                if (!stringFromJson(argument, &value, &ignored)) return false;
                if (pattern) return pattern->wholeMatch(value);
                if (op == "contains") return value.find(text) != std::string::npos;
                // A value shorter than the prefix compares as different: "ab" does not start with
                // "abc". Starting at 0 is valid even for an empty value, so compare cannot throw.
                return value.compare(0, text.size(), text) == 0;
            });
        } else if (isInteger(parameter.kind)) {
            Json bound;
            // The bound goes through the parameter's own check, so it must be a value the
            // parameter could take.
            if (!parameter.canonical(operand, at, &bound, error)) return false;
            const int64_t limit = bound.get<int64_t>();
            const bool isMin = op == "min";
            // Both bounds are inclusive. {"min": 1, "max": 5} becomes two tests, which 1 and 5
            // pass together, while 6 fails the second.
            tests.emplace_back([isMin, limit](const Json& argument) {
                const int64_t value = argument.get<int64_t>();
                return isMin ? value >= limit : value <= limit;
            });
        } else if (op == "prefix") {  // bytes, both as canonical hex
            Json prefix;
            if (!parameter.canonical(operand, at, &prefix, error)) return false;
            const std::string hex = prefix.get<std::string>();
            // Comparing the text works because both sides are canonical hex: the prefix "0a"
            // accepts the argument "0a1b" and refuses "1b0a".
            tests.emplace_back([hex](const Json& argument) {
                return argument.get<std::string>().compare(0, hex.size(), hex) == 0;
            });
        } else {  // length of bytes
            int64_t length = 0;
            if (!integerIn(operand, 0, std::numeric_limits<int32_t>::max(), at, &length, error)) {
                return false;
            }
            // Hex has two digits for each byte, so a length of 4 needs 8 characters. The product
            // is worked out in 64 bits, where twice the largest accepted length still fits.
            tests.emplace_back([length](const Json& argument) {
                return static_cast<int64_t>(argument.get<std::string>().size()) == 2 * length;
            });
        }
    }
    // Each bound has passed its own check in the loop by now. A range that nothing can satisfy is
    // refused, as its rule would never match; equal bounds are fine and accept that one value.
    if (match.contains("min") && match.contains("max") && match["min"] > match["max"]) {
        *error = path + ": min " + match["min"].dump() + " is above max " + match["max"].dump();
        return false;
    }
    *test = [tests](const Json& argument) {
        return std::all_of(tests.begin(), tests.end(),
                           [&](const ArgumentTest& one) { return one(argument); });
    };
    return true;
}

// Takes either a number or a {"min", "max"} range and stores both as a range, so whoever uses the
// answer has one form to handle: 500 becomes 500 to 500.
bool delayFromJson(const Json& value, const std::string& path, Answer* answer, std::string* error) {
    if (value.is_object()) {
        if (!onlyKeys(value, {"min", "max"}, path, error)) return false;
        if (!value.contains("min") || !value.contains("max")) {
            *error = path + ": a range needs both \"min\" and \"max\" (milliseconds)";
            return false;
        }
        if (!integerIn(value["min"], 0, kMaxDelayMs, path + ".min", &answer->delayMinMs, error) ||
            !integerIn(value["max"], 0, kMaxDelayMs, path + ".max", &answer->delayMaxMs, error)) {
            return false;
        }
        if (answer->delayMinMs > answer->delayMaxMs) {
            *error = path + ": min " + std::to_string(answer->delayMinMs) + " is above max " +
                     std::to_string(answer->delayMaxMs);
            return false;
        }
        return true;
    }
    if (!integerIn(value, 0, kMaxDelayMs, path, &answer->delayMinMs, error)) return false;
    answer->delayMaxMs = answer->delayMinMs;
    return true;
}

// Shared by "error" and "exception". With `exception` set, the code may also be a name from
// namedExceptions(), and the numbers that are not exceptions in their own right are refused; a
// service error takes any 32-bit integer.
bool codeAndMessage(const Json& value, const std::string& path, bool exception, Answer* answer,
                    std::string* error) {
    if (!value.is_object()) {
        *error = path + ": expected {\"code\": ..., \"message\": ...}, not " + jsonKindName(value);
        return false;
    }
    if (!onlyKeys(value, {"code", "message"}, path, error)) return false;
    if (!value.contains("code")) {
        *error = path + ": \"code\" is missing";
        return false;
    }
    const Json& code = value["code"];
    if (exception && code.is_string()) {
        std::vector<std::string> names;
        // The loop does not stop at a match, because `names` has to be complete for the suggestion
        // and the list in the message.
        for (const auto& known : namedExceptions()) {
            names.push_back(known.first);
            if (known.first == code.get<std::string>()) answer->code = known.second;
        }
        // A code of 0 stands for "no name matched", so the Answer must come in with its code still
        // 0.
        if (answer->code == 0) {
            *error = path + ".code: no exception " + readable(code.get<std::string>()) +
                     suggestion(code.get<std::string>(), names) + " (known: " + joined(names) + ")";
            return false;
        }
    } else {
        int64_t number = 0;
        if (!integerIn(code, std::numeric_limits<int32_t>::min(),
                       std::numeric_limits<int32_t>::max(), path + ".code", &number, error)) {
            return false;
        }
        answer->code = static_cast<int32_t>(number);
        // EX_NONE would mean success, and a service-specific error has a code of its own to carry,
        // which only the "error" form holds. recordedAnswer keeps to the same split when it writes
        // a scenario.
        if (exception && (number == EX_NONE || number == EX_SERVICE_SPECIFIC)) {
            *error = path + ".code: " + std::to_string(number) +
                     (number == EX_NONE ? " is no exception"
                                        : " is a service-specific error: write it as \"error\"");
            return false;
        }
    }
    if (value.contains("message") &&
        !textOf(value["message"], path + ".message", &answer->message, error)) {
        return false;
    }
    return true;
}

bool answerFromJson(const MethodCommand& command, const Json& value, const std::string& path,
                    Answer* answer, std::string* error) {
    if (!value.is_object()) {
        *error = path + ": expected an answer object, not " + jsonKindName(value);
        return false;
    }
    if (!onlyKeys(value, {"result", "error", "exception", "die", "hang", "delayMs"}, path, error)) {
        return false;
    }
    // Counts the keys that decide the kind of answer. None at all is accepted: {"delayMs": 200}
    // sets the delay and leaves `kind` as the Answer was made with. The delay is not counted,
    // since it may go with each of the kinds.
    int kinds = 0;
    for (const char* key : {"result", "error", "exception", "die", "hang"}) {
        kinds += value.contains(key) ? 1 : 0;
    }
    if (kinds > 1) {
        *error = path + ": give one of result, error, exception, die and hang, not several";
        return false;
    }
    if (value.contains("delayMs") &&
        !delayFromJson(value["delayMs"], path + ".delayMs", answer, error)) {
        return false;
    }
    if (value.contains("result")) {
        answer->kind = Answer::Kind::kResult;
        // The result is checked against the method's own type here, so a result the method cannot
        // return is refused when the scenario is read, not when a call is waiting for it.
        return command.canonicalResult(value["result"], path + ".result", &answer->result, error);
    }
    if (value.contains("error")) {
        answer->kind = Answer::Kind::kServiceError;
        return codeAndMessage(value["error"], path + ".error", false, answer, error);
    }
    if (value.contains("exception")) {
        answer->kind = Answer::Kind::kException;
        return codeAndMessage(value["exception"], path + ".exception", true, answer, error);
    }
    for (const char* key : {"die", "hang"}) {
        if (!value.contains(key)) continue;
        // Only the literal true is taken: false, 1 and "true" are refused. At most one of the two
        // keys can be present, given the count above, so the loop sets `kind` once at most.
        if (value[key] != true) {
            *error = path + "." + key + ": expected true, not " + value[key].dump();
            return false;
        }
        answer->kind = std::string(key) == "die" ? Answer::Kind::kDie : Answer::Kind::kHang;
    }
    return true;
}

// An empty name is refused because the rule's empty strings stand for "not given", as the test of
// rule->scenario in scenarioStateFromJson shows.
bool nameOf(const Json& value, const std::string& path, std::string* name, std::string* error) {
    if (!value.is_string() || value.get<std::string>().empty()) {
        *error = path + ": expected a name, not " + value.dump();
        return false;
    }
    *name = value.get<std::string>();
    return true;
}

bool scenarioStateFromJson(const Json& value, const std::string& path, Rule* rule,
                           std::string* error) {
    // Read ahead of the states, which are accepted only if the rule already has its scenario name.
    // The order of keys in the JSON therefore does not matter.
    if (value.contains("scenario") &&
        !nameOf(value["scenario"], path + ".scenario", &rule->scenario, error)) {
        return false;
    }
    for (const char* key : {"requiredState", "newState"}) {
        if (!value.contains(key)) continue;
        std::string state;
        if (!nameOf(value[key], path + "." + key, &state, error)) return false;
        if (rule->scenario.empty()) {
            *error = path + "." + key + ": a state belongs to a scenario: give the rule a " +
                     "\"scenario\" name too";
            return false;
        }
        (std::string(key) == "newState" ? rule->newState : rule->requiredState) = state;
    }
    return true;
}

bool probabilityFromJson(const Json& value, const std::string& path, Rule* rule,
                         std::string* error) {
    // Without the key, the rule keeps the probability it was made with.
    if (!value.contains("probability")) return true;
    const Json& given = value["probability"];
    // Written as "not within the range" so that NaN, for which both comparisons are false, is
    // refused too. The ends 0 and 1 are allowed.
    if (!given.is_number() || !(given.get<double>() >= 0.0 && given.get<double>() <= 1.0)) {
        *error = path + ".probability: expected a number from 0 to 1 (0.1 answers a tenth of " +
                 "the matches), not " + given.dump();
        return false;
    }
    rule->probability = given.get<double>();
    return true;
}

// Fills `rule` field by field as it reads, so after a failure the rule is half filled and must be
// thrown away; scenarioFromJson does so by reading into a vector of its own. The method comes
// before the arguments and answers, because its command says which parameters and result they may
// have.
bool ruleFromJson(const Json& value, const std::string& path, const std::string& origin, Rule* rule,
                  std::string* error) {
    if (!value.is_object()) {
        *error = path + ": expected a rule object, not " + jsonKindName(value);
        return false;
    }
    if (!onlyKeys(value,
                  {"id", "method", "args", "answer", "answers", "times", "priority", "scenario",
                   "requiredState", "newState", "probability"},
                  path, error)) {
        return false;
    }
    // The rule keeps the JSON it was read from, as written and before anything is made canonical.
    rule->source = value;
    // Gives for example "a.json: rules[3]". scenarioFromJson cuts the origin and the two
    // characters after it off again, so the separator must stay two characters long.
    rule->origin = origin + ": " + path;
    if (value.contains("id")) {
        if (!value["id"].is_string() || value["id"].get<std::string>().empty()) {
            *error = path + ".id: expected a name, not " + value["id"].dump();
            return false;
        }
        rule->id = value["id"].get<std::string>();
    }
    if (!value.contains("method") || !value["method"].is_string()) {
        *error = path + ".method: a rule names its method as a string";
        return false;
    }
    rule->method = value["method"].get<std::string>();
    const MethodCommand* command = findMethodCommand(rule->method);
    if (command == nullptr) {
        *error = path + ".method: no method " + readable(rule->method) +
                 suggestion(rule->method, methodCommandNames()) + " (see: zqfactory methods)";
        return false;
    }
    if (rule->method == "getInterfaceVersion" || rule->method == "getInterfaceHash") {
        *error = path + ".method: " + rule->method +
                 " is answered by the interface itself and cannot be changed";
        return false;
    }
    // Without "args" the rule has no tests, and Rule::matches then accepts every call's arguments.
    if (value.contains("args") && !argumentTestsFromJson(rule->method, value["args"],
                                                         path + ".args", &rule->arguments, error)) {
        return false;
    }
    // The two are equal when both keys are present or both are missing, so one comparison refuses
    // both mistakes.
    if (value.contains("answer") == value.contains("answers")) {
        *error = path + ": give either \"answer\" or \"answers\" (a list in order)";
        return false;
    }
    if (value.contains("answer")) {
        // The answer is added first and filled in place, which lets answerFromJson start from a
        // fresh Answer with its defaults.
        rule->answers.emplace_back();
        if (!answerFromJson(*command, value["answer"], path + ".answer", &rule->answers.back(),
                            error)) {
            return false;
        }
    } else {
        const Json& answers = value["answers"];
        if (!answers.is_array() || answers.empty()) {
            *error = path + ".answers: expected a list of one answer or more";
            return false;
        }
        for (size_t i = 0; i < answers.size(); ++i) {
            rule->answers.emplace_back();
            if (!answerFromJson(*command, answers[i], path + ".answers[" + std::to_string(i) + "]",
                                &rule->answers.back(), error)) {
                return false;
            }
        }
        // A list is used once through unless "times" says otherwise: three answers give times = 3.
        // This has to come before "times" is read, so that {"answers": [a, b], "times": 5} ends
        // with 5 and not 2.
        rule->times = static_cast<int64_t>(answers.size());
    }
    if (value.contains("times")) {
        int64_t times = 0;
        // At least 1: a rule that may answer no call at all is refused.
        if (!integerIn(value["times"], 1, std::numeric_limits<int64_t>::max(), path + ".times",
                       &times, error)) {
            return false;
        }
        rule->times = times;
    }
    if (value.contains("priority")) {
        int64_t priority = 0;
        if (!integerIn(value["priority"], 1, Rule::kLowestPriority, path + ".priority", &priority,
                       error)) {
            return false;
        }
        rule->priority = priority;
    }
    // The && stops at the first failure, so `error` keeps that reason.
    return scenarioStateFromJson(value, path, rule, error) &&
           probabilityFromJson(value, path, rule, error);
}

}  // namespace

// Looks at the arguments only; comparing the method is up to whoever calls it. A tested argument
// that the call lacks fails the rule, while arguments the rule has no test for are ignored. The
// tests expect canonical values, as argumentTest makes them.
bool Rule::matches(const Json& args) const {
    for (const auto& [name, test] : arguments) {
        if (!args.contains(name) || !test(args[name])) return false;
    }
    return true;
}

bool argumentTestsFromJson(const std::string& method, const Json& args, const std::string& path,
                           std::vector<std::pair<std::string, ArgumentTest>>* tests,
                           std::string* error) {
    // Looks the command up itself, so it can be called with just a method name, without a rule.
    // When ruleFromJson calls it, the method has already been found.
    const MethodCommand* command = findMethodCommand(method);
    if (command == nullptr) {
        *error = "no method " + readable(method) + suggestion(method, methodCommandNames());
        return false;
    }
    if (!args.is_object()) {
        *error = path + ": expected an object keyed by parameter name, not " + jsonKindName(args);
        return false;
    }
    // Collected only for the messages, which suggest a close name and list what the method takes.
    std::vector<std::string> names;
    for (const Parameter& parameter : command->parameters) names.push_back(parameter.name);
    for (const auto& item : args.items()) {
        const auto parameter =
            std::find_if(command->parameters.begin(), command->parameters.end(),
                         [&](const Parameter& one) { return one.name == item.key(); });
        if (parameter == command->parameters.end()) {
            *error = path;
            *error += ": " + method + " has no parameter " + readable(item.key());
            *error += suggestion(item.key(), names);
            *error +=
                names.empty() ? "; it takes none" : " (its parameters: " + joined(names) + ")";
            return false;
        }
        ArgumentTest test;
        if (!argumentTest(*parameter, item.value(), path + "." + item.key(), &test, error)) {
            return false;
        }
        // Tests are added as they are read, so after a failure `tests` still holds those that came
        // before the bad argument.
        tests->emplace_back(item.key(), std::move(test));
    }
    return true;
}

bool scenarioFromJson(const Json& document, const std::string& origin, std::vector<Rule>* rules,
                      std::string* error) {
    // Everything is read into this vector first, and `rules` is touched only at the end: a mistake
    // in the last rule adds none of the earlier ones.
    std::vector<Rule> read;
    // Puts the origin in front of the reason and returns false, so a failure is reported and
    // returned in one statement.
    auto fail = [&](const std::string& why) {
        *error = origin + ": " + why;
        return false;
    };
    std::string why;
    // A "method" key marks a single rule written without a list. A document with both "method" and
    // "rules" is also read as a rule, and is then refused because a rule has no "rules" key.
    if (document.is_object() && document.contains("method")) {
        read.emplace_back();
        if (!ruleFromJson(document, "rule", origin, &read.back(), &why)) return fail(why);
    } else {
        if (!document.is_object() || !document.contains("rules")) {
            return fail("expected {\"rules\": [...]} (or one rule object), not " +
                        (document.is_object() ? std::string("an object without \"rules\"")
                                              : jsonKindName(document)));
        }
        if (!onlyKeys(document, {"rules"}, "the scenario", &why)) return fail(why);
        const Json& list = document["rules"];
        if (!list.is_array()) return fail("rules: expected a list, not " + jsonKindName(list));
        for (size_t i = 0; i < list.size(); ++i) {
            read.emplace_back();
            if (!ruleFromJson(list[i], "rules[" + std::to_string(i) + "]", origin, &read.back(),
                              &why)) {
                return fail(why);
            }
        }
    }
    // Where each id was first given: one lookup a rule, so a long scenario starts in linear time.
    std::unordered_map<std::string, size_t> firstWithId;
    for (size_t i = 0; i < read.size(); ++i) {
        // An id is optional, so rules without one are not duplicates of each other.
        if (read[i].id.empty()) continue;
        // emplace leaves an existing entry as it was, so `first` leads to the rule that had the id
        // first and the message can name both places.
        const auto [first, added] = firstWithId.emplace(read[i].id, i);
        if (!added) {
            // Takes the path back out of the rule's origin, as `fail` adds the origin again. For
            // "a.json: rules[3]" the origin is 6 characters, and cutting 8 leaves "rules[3]".
            return fail(read[i].origin.substr(origin.size() + 2) + ".id: " + readable(read[i].id) +
                        " is already the id of " +
                        read[first->second].origin.substr(origin.size() + 2));
        }
    }
    rules->insert(rules->end(), std::make_move_iterator(read.begin()),
                  std::make_move_iterator(read.end()));
    return true;
}

bool parseScenario(const std::string& text, const std::string& origin, std::vector<Rule>* rules,
                   std::string* error) {
    Json document;
    // Only a parse failure gets the origin added here; scenarioFromJson puts it into its own
    // messages.
    if (!parseStrictJson(text, &document, error)) {
        *error = origin + ": " + *error;
        return false;
    }
    return scenarioFromJson(document, origin, rules, error);
}

// Accepts a file or a folder. A folder's files are read one after another as separate scenarios,
// and their rules are joined in the order of the file names. Folders inside it are not searched.
bool loadScenarioPath(const std::string& path, std::vector<Rule>* rules, std::string* error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *error = "cannot read the scenario " + path + ": " +
                 std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
        return false;
    }
    std::vector<std::string> files;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
                const std::string name = entry->d_name;
                // The size check leaves out a file called just ".json": a name needs at least one
                // character before the ending, as in "a.json".
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
                    files.push_back(path);
                    files.back() += "/" + name;
                }
            }
            closedir(dir);
        }
        // readdir gives names in no set order, so sorting keeps the order of the rules the same on
        // every run. It goes by characters, not numbers: "10.json" comes before "9.json".
        std::sort(files.begin(), files.end());
        // Also reached when the folder could not be opened, since no file was collected then
        // either.
        if (files.empty()) {
            *error = "the scenario folder " + path + " holds no *.json file";
            return false;
        }
    } else {
        // A path that is not a folder is read whatever its name ends in; the ".json" rule is only
        // for picking files out of a folder.
        files.push_back(path);
    }
    // Gathers the rules of all files, so that if the third file fails, nothing from the first two
    // reaches `rules`.
    std::vector<Rule> read;
    for (const std::string& file : files) {
        std::string text;
        std::string why;
        if (!readTextFile(file, &text, &why)) {
            *error = "the scenario: " + why;
            return false;
        }
        if (!parseScenario(text, file, &read, error)) return false;
    }
    rules->insert(rules->end(), std::make_move_iterator(read.begin()),
                  std::make_move_iterator(read.end()));
    return true;
}

}  // namespace zqfactory
