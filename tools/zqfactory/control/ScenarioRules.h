// The rules a running simulator answers by, and how often each has matched: the state that makes
// "fail twice, then pass" work. Calls from many binder threads decide here at once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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
    // Adds the rules after those in place. Rules without an id are numbered "1", "2", ... in
    // the order they were ever added; `ids` (if given) receives the ids of the rules added.
    // False, adding nothing, when an id is taken.
    bool add(std::vector<Rule> rules, std::string* error, std::vector<std::string>* ids = nullptr);
    // Removes the rule with this id, or every rule for an empty id, and tells the listener
    // (setRemovalListener), so that calls held by a removed rule go on. False when there is no
    // such rule.
    bool clear(const std::string& id, std::string* error);
    // [{"id", "origin", "method", "matched", "times", "rule"}], in matching order.
    Json list() const;
    // The first rule in place that matches and is not used up answers; its match is counted.
    Decision decide(const std::string& method, const Json& args);
    // Whether the rule with this serial is still in place.
    bool present(uint64_t serial) const;
    // Told after rules are removed, on the thread that removed them. Set before any call.
    void setRemovalListener(std::function<void()> listener) { mOnRemoved = std::move(listener); }

private:
    struct Live {
        Rule rule;
        uint64_t serial;
        int64_t matched;
    };

    mutable std::mutex mMutex;
    std::function<void()> mOnRemoved;
    std::vector<Live> mRules;
    uint64_t mNextSerial = 1;
    uint64_t mUnnamed = 0;
};

}  // namespace zqfactory
