/*
 * Picks the rule that answers a call and keeps what that choice depends on: match counts, draw
 * counts and scenario states, under one mutex. add() sorts the list by priority when rules come
 * in, so decide() can walk it and stop at the first rule that fits. The counts that decide()
 * advances also feed the hashes behind delays and probability draws, so no random generator is
 * involved. reset() winds these counts and states back without touching the rules.
 */
#include "control/ScenarioRules.h"

#include <algorithm>
#include <unordered_set>

#include "values/LosslessText.h"

namespace zqfactory {
namespace {

// Stable across runs, so a delay range gives the same delay for the same match every time.
uint64_t fingerprint(const std::string& id, int64_t match) {
    // FNV-1a over the id, "#" and the match number. The "#" keeps the two apart: without it, rule
    // "1" at match 12 and rule "11" at match 2 would both hash "112" and share a delay.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : id + "#" + std::to_string(match)) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Whether a rule's draw-th match is answered: uniform in [0, 1), the same for the same seed.
bool drawn(uint64_t seed, const std::string& id, int64_t draw, double probability) {
    if (probability >= 1.0) return true;
    const uint64_t hash = fingerprint(std::to_string(seed) + "/" + id, draw);
    // SplitMix64's finaliser: FNV's high bits alone spread poorly over neighbouring draws.
    uint64_t mixed = hash;
    mixed = (mixed ^ (mixed >> 30U)) * 0xbf58476d1ce4e5b9ull;
    mixed = (mixed ^ (mixed >> 27U)) * 0x94d049bb133111ebull;
    mixed ^= mixed >> 31U;
    // The shift leaves 53 bits, which a double holds exactly, so the product stays below 1 and a
    // probability of 0 never answers.
    return static_cast<double>(mixed >> 11U) * 0x1.0p-53 < probability;
}

}  // namespace

bool ScenarioRules::add(std::vector<Rule> rules, std::string* error,
                        std::vector<std::string>* added, std::optional<int64_t> priority) {
    std::lock_guard<std::mutex> lock(mMutex);
    uint64_t unnamed = mUnnamed;
    // A set, not a list: each id is checked against every other, and rules come by the
    // hundred thousand.
    std::unordered_set<std::string> ids;
    ids.reserve(mRules.size() + rules.size());
    for (const Live& live : mRules) ids.insert(live.rule.id);
    // This pass only names and checks. mRules and mUnnamed change after every id has passed, so a
    // refused batch uses up no numbers. A duplicate inside the batch is caught too, since its ids
    // go into the same set.
    for (Rule& rule : rules) {
        if (rule.id.empty()) rule.id = std::to_string(++unnamed);
        if (!ids.insert(rule.id).second) {
            *error = rule.origin + ": the id " + readable(rule.id) +
                     " is taken by a rule in place (see: zqfactory ctl stub list)";
            return false;
        }
    }
    mUnnamed = unnamed;
    for (Rule& rule : rules) {
        if (added != nullptr) added->push_back(rule.id);
        // The rule's own priority wins over the caller's: with 1 given for the batch, a rule that
        // says 3 keeps 3 and one that says nothing gets 1. Read this before the rule is moved on
        // the next line.
        const int64_t rank = rule.priority.value_or(priority.value_or(Rule::kDefaultPriority));
        mRules.push_back(Live{std::move(rule), mNextSerial++, rank, 0, 0});
    }
    // Stable: rules of one priority keep the order they were put in place.
    std::stable_sort(mRules.begin(), mRules.end(),
                     [](const Live& a, const Live& b) { return a.priority < b.priority; });
    return true;
}

bool ScenarioRules::clear(const std::string& id, std::string* error) {
    {
        // The lock ends with this block, before the listener runs. A listener that calls present()
        // would otherwise block on the mutex its own thread holds.
        std::lock_guard<std::mutex> lock(mMutex);
        const size_t before = mRules.size();
        mRules.erase(
            std::remove_if(mRules.begin(), mRules.end(),
                           [&](const Live& live) { return id.empty() || live.rule.id == id; }),
            mRules.end());
        if (!id.empty() && mRules.size() == before) {
            *error = "no rule " + readable(id) + " (see: zqfactory ctl stub list)";
            return false;
        }
    }
    if (mOnRemoved) mOnRemoved();
    return true;
}

Json ScenarioRules::list() const {
    std::lock_guard<std::mutex> lock(mMutex);
    Json out = Json::array();
    for (const Live& live : mRules) {
        out.push_back({{"id", stringJson(live.rule.id)},
                       {"origin", stringJson(live.rule.origin)},
                       {"method", live.rule.method},
                       {"priority", live.priority},
                       {"matched", live.matched},
                       {"times", live.rule.times ? Json(*live.rule.times) : Json()},
                       {"rule", live.rule.source}});
    }
    return out;
}

// The caller must hold mMutex. The reference may point into mStates, so use it before the states
// change.
const std::string& ScenarioRules::stateOf(const std::string& scenario) const {
    static const std::string started = Rule::kStartedState;
    const auto found = mStates.find(scenario);
    return found == mStates.end() ? started : found->second;
}

Json ScenarioRules::scenarioStates() const {
    std::lock_guard<std::mutex> lock(mMutex);
    Json out = Json::object();
    for (const Live& live : mRules) {
        if (!live.rule.scenario.empty()) {
            // Names and states were read from JSON: they are text already.
            out[live.rule.scenario] = stateOf(live.rule.scenario);
        }
    }
    return out;
}

void ScenarioRules::reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    for (Live& live : mRules) live.matched = live.drawn = 0;
    mStates.clear();
}

Decision ScenarioRules::decide(const std::string& method, const Json& args) {
    std::lock_guard<std::mutex> lock(mMutex);
    Decision decision;
    for (Live& live : mRules) {
        const Rule& rule = live.rule;
        // The draw comes last because it advances live.drawn: only calls that pass the other tests
        // may use one up. A match that loses its draw leaves matched alone, so it does not count
        // towards "times", and later rules get their chance.
        if (rule.method != method || (rule.times && live.matched >= *rule.times) ||
            (rule.requiredState && stateOf(rule.scenario) != *rule.requiredState) ||
            !rule.matches(args) || !drawn(mSeed, rule.id, live.drawn++, rule.probability)) {
            continue;
        }
        if (rule.newState) {
            // "Started" is kept as the absence of an entry, which is what stateOf() reads back.
            if (*rule.newState == Rule::kStartedState) {
                mStates.erase(rule.scenario);
            } else {
                mStates[rule.scenario] = *rule.newState;
            }
        }
        // Counted from 0: with three answers, matches 0, 1 and 2 take them in turn and match 5
        // gets index 2 again. The answers must not be empty, or size() - 1 wraps round.
        const int64_t match = live.matched++;
        decision.answer =
            rule.answers[std::min<size_t>(static_cast<size_t>(match), rule.answers.size() - 1)];
        decision.ruleId = rule.id;
        decision.serial = live.serial;
        const Answer& answer = decision.answer;
        // Both ends are included: 100 to 300 gives a span of 201, so the remainder 0 to 200 is
        // added to 100. Equal ends give a span of 1 and no variation.
        const uint64_t span = static_cast<uint64_t>(answer.delayMaxMs - answer.delayMinMs) + 1;
        decision.delayMs =
            answer.delayMinMs + static_cast<int64_t>(fingerprint(rule.id, match) % span);
        break;
    }
    return decision;
}

// Asks by serial, not id, because an id can be used again once its rule is cleared, while serials
// only go up.
bool ScenarioRules::present(uint64_t serial) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::any_of(mRules.begin(), mRules.end(),
                       [&](const Live& live) { return live.serial == serial; });
}

}  // namespace zqfactory
