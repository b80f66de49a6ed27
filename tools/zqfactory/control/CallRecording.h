// The calls a recorder forwarded and what the real service answered, kept to be written as a
// scenario that answers the same calls the same way: one rule per method and arguments, whose
// answers are those calls' answers in the order they were given.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "values/Json.h"

namespace zqfactory {

// The scenario answer for a call's outcome: `status` as the journal writes it (null for OK,
// else {"exception", "serviceSpecific", "status", "message"}), `result` the method's result in
// its JSON form when OK. A service that died during the call is {"die": true}.
Json recordedAnswer(const Json& status, const Json& result);

class CallRecording {
public:
    // Kept in the order the calls are answered.
    void add(const std::string& method, const Json& args, Json answer);
    size_t calls() const;
    // {"rules": [{"method", "args", "answers"}, ...]}: a rule for each method and arguments, in
    // the order they were first called.
    Json scenario() const;
    // The scenario as text, one rule a line, for a file a person may read and edit.
    std::string scenarioText() const;

private:
    // NOLINTNEXTLINE(bugprone-exception-escape): Json's implicit members, not ours
    struct Sequence {
        std::string method;
        Json args;
        std::vector<Json> answers;
    };
    mutable std::mutex mMutex;
    std::vector<Sequence> mSequences;
    std::unordered_map<std::string, size_t> mByCall;  // method and arguments' text, to its place
    size_t mCalls = 0;
};

}  // namespace zqfactory
