// What one check found, and the line of evidence a reader sees with it.
#pragma once

#include <string>

namespace zqfactory {

enum class Verdict { kPass, kFail, kWarn, kSkip };

// "pass", "fail", "warn", "skip": the words the report and its JSON use.
const char* verdictName(Verdict verdict);

struct CheckResult {
    Verdict verdict;
    std::string evidence;
};

inline CheckResult passed(std::string evidence) { return {Verdict::kPass, std::move(evidence)}; }
inline CheckResult failed(std::string evidence) { return {Verdict::kFail, std::move(evidence)}; }
inline CheckResult warned(std::string evidence) { return {Verdict::kWarn, std::move(evidence)}; }
inline CheckResult skipped(std::string evidence) { return {Verdict::kSkip, std::move(evidence)}; }

}  // namespace zqfactory
