// The rules a running simulator answers by, how often each has matched and the state of each
// named scenario: what makes "fail twice, then pass" and "fail until a reboot" work. Calls from
// many binder threads decide here at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/Scenario.h"
#include "values/Json.h"

namespace zqfactory {

// What one call is to get.
// NOLINTNEXTLINE(bugprone-exception-escape): Json's implicit members, not ours
struct Decision {
    Answer answer;       // kStore when no rule matched
    std::string ruleId;  // empty when no rule matched
    uint64_t serial = 0;
    int64_t delayMs = 0;  // chosen within the answer's range, the same for the same match
};

class ScenarioRules {
public:
    // Adds the rules after those in place of the same priority; `priority` (if given) is that of
    // the rules that name none. Rules without an id are numbered "1", "2", ... in the order they
    // were ever added; `ids` (if given) receives the ids of the rules added. False, adding
    // nothing, when an id is taken.
    bool add(std::vector<Rule> rules, std::string* error, std::vector<std::string>* ids = nullptr,
             std::optional<int64_t> priority = std::nullopt);
    // Removes the rule with this id, or every rule for an empty id, and tells the listener
    // (setRemovalListener), so that calls held by a removed rule go on. False when there is no
    // such rule.
    bool clear(const std::string& id, std::string* error);
    // [{"id", "origin", "method", "priority", "matched", "times", "rule"}], in matching order.
    Json list() const;
    // {"NAME": "STATE"} for every scenario the rules in place name.
    Json scenarioStates() const;
    // The first rule in place, by priority, that matches in its scenario's state, is not used up
    // and draws an answer (by its probability) answers; its match is counted and it moves its
    // scenario on.
    Decision decide(const std::string& method, const Json& args);
    // Every rule's counts back to none (used-up rules answer again, from their first answer),
    // every scenario back to "Started", the probability draws back to their start. The rules and
    // the journal stay; calls held stay held.
    void reset();
    // The seed of the probability draws; set before any call.
    void setSeed(uint64_t seed) { mSeed = seed; }
    // Whether the rule with this serial is still in place.
    bool present(uint64_t serial) const;
    // Told after rules are removed, on the thread that removed them. Set before any call.
    void setRemovalListener(std::function<void()> listener) { mOnRemoved = std::move(listener); }

private:
    struct Live {
        Rule rule;
        uint64_t serial;
        int64_t priority;
        int64_t matched;
        int64_t drawn;  // matches that drew whether the rule answers, by its probability
    };
    const std::string& stateOf(const std::string& scenario) const;

    mutable std::mutex mMutex;
    std::function<void()> mOnRemoved;
    std::vector<Live> mRules;                    // in matching order
    std::map<std::string, std::string> mStates;  // scenarios out of "Started"
    uint64_t mSeed = 0;
    uint64_t mNextSerial = 1;
    uint64_t mUnnamed = 0;
};

}  // namespace zqfactory
