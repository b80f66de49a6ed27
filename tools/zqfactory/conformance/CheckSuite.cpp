#include "conformance/CheckSuite.h"

#include <android/binder_process.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "conformance/ServiceUnderCheck.h"
#include "values/Json.h"

namespace zqfactory {

const std::vector<std::string>& checkGroups() {
    static const std::vector<std::string> groups = {"identity", "contract",    "robustness",
                                                    "fuzz",     "concurrency", "warnings"};
    return groups;
}

std::vector<CheckCase> allChecks(const SuiteSettings& settings) {
    std::vector<CheckCase> all;
    for (std::vector<CheckCase> group :
         {identityChecks(), contractChecks(), robustnessChecks(), fuzzChecks(settings),
          concurrencyChecks(settings), warningChecks(settings)}) {
        for (CheckCase& check : group) all.push_back(std::move(check));
    }
    return all;
}

namespace {

struct Counts {
    int pass = 0;
    int fail = 0;
    int warn = 0;
    int skip = 0;

    void add(Verdict verdict) {
        switch (verdict) {
            case Verdict::kPass:
                ++pass;
                break;
            case Verdict::kFail:
                ++fail;
                break;
            case Verdict::kWarn:
                ++warn;
                break;
            case Verdict::kSkip:
                ++skip;
                break;
        }
    }
    Json json() const {
        return Json{{"pass", pass}, {"fail", fail}, {"warn", warn}, {"skip", skip}};
    }
};

void printCheck(bool json, int number, const CheckCase& check, const CheckResult& result) {
    if (json) {
        std::printf("%s\n", Json{{"check", number},
                                 {"id", check.id},
                                 {"group", check.group},
                                 {"title", check.title},
                                 {"verdict", verdictName(result.verdict)},
                                 {"evidence", result.evidence}}
                                .dump(-1, ' ', false, Json::error_handler_t::replace)
                                .c_str());
    } else {
        std::printf("%4d %s  %-11s %s: %s\n", number, verdictName(result.verdict),
                    check.group.c_str(), check.title.c_str(), result.evidence.c_str());
    }
    std::fflush(stdout);
}

void printSummary(bool json, const std::vector<std::string>& groups,
                  const std::map<std::string, Counts>& byGroup, const Counts& total) {
    if (json) {
        Json perGroup = Json::object();
        for (const auto& [group, counts] : byGroup) perGroup[group] = counts.json();
        std::printf("%s\n",
                    Json{{"summary", total.json()}, {"groups", perGroup}, {"ok", total.fail == 0}}
                        .dump()
                        .c_str());
        return;
    }
    std::printf("\n%-12s %5s %5s %5s %5s\n", "group", "pass", "fail", "warn", "skip");
    for (const std::string& group : groups) {
        const auto found = byGroup.find(group);
        if (found == byGroup.end()) continue;
        const Counts& c = found->second;
        std::printf("%-12s %5d %5d %5d %5d\n", group.c_str(), c.pass, c.fail, c.warn, c.skip);
    }
    std::printf("%-12s %5d %5d %5d %5d\n", "total", total.pass, total.fail, total.warn, total.skip);
    if (total.fail == 0) {
        std::printf("no check failed\n");
    } else {
        std::printf("%d check%s failed\n", total.fail, total.fail == 1 ? "" : "s");
    }
}

}  // namespace

SuiteOutcome runCheckSuite(const CheckOptions& options) {
    SuiteOutcome outcome;
    // Death notices are delivered on the process's binder threads.
    ABinderProcess_startThreadPool();
    auto service = std::make_unique<ServiceUnderCheck>(options.name, options.serviceName,
                                                       options.timeoutSeconds);
    std::string error;
    if (!service->connect(&error)) {
        outcome.reached = false;
        outcome.unreachable = error;
        return outcome;
    }
    std::vector<CheckCase> checks;
    if (!options.replay.empty()) {
        checks.push_back(replayCheck(options.replay));
    } else {
        checks = allChecks(options.settings);
    }
    if (!options.json) {
        std::printf("zqfactory check: '%s' (%s), %zu checks\n", options.name.c_str(),
                    options.serviceName.c_str(), checks.size());
    }
    std::map<std::string, Counts> byGroup;
    Counts total;
    int number = 0;
    for (const CheckCase& check : checks) {
        ++number;
        if (!options.only.empty() && std::find(options.only.begin(), options.only.end(),
                                               check.group) == options.only.end()) {
            continue;
        }
        CheckResult result;
        if (check.changesDevice && !options.settings.allowWrites) {
            result = skipped("changes the device: run with --allow-writes to call it");
        } else if (service->gone() && !check.runsAfterDeath) {
            result = failed(service->goneEvidence());
        } else {
            result = check.run(*service);
            // A failed check may have been the service's end: the checks after it say so.
            if (result.verdict == Verdict::kFail && !service->gone() && !check.runsAfterDeath) {
                const binder_status_t ping = service->ping();
                if (ping != STATUS_OK) {
                    service->markGone(number, ping == STATUS_TIMED_OUT
                                                  ? "it stopped answering, a ping too"
                                                  : "it died: " + statusText(ping));
                }
            } else if (service->gone()) {
                service->markGone(number, "it died");
            }
        }
        byGroup[check.group].add(result.verdict);
        total.add(result.verdict);
        printCheck(options.json, number, check, result);
    }
    printSummary(options.json, checkGroups(), byGroup, total);
    outcome.failures = total.fail;
    return outcome;
}

}  // namespace zqfactory
