#include "cli/CheckCommand.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <sstream>

#include "cli/ServiceName.h"
#include "conformance/CheckSuite.h"

namespace zqfactory {

namespace {

std::string programPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

int checkCommand(const Report& report, const CheckRequest& request) {
    CheckOptions options;
    options.name = request.name;
    options.serviceName = serviceNameFor(request.name);
    options.json = report.json();
    options.timeoutSeconds = request.timeout;
    options.replay = request.replay;
    for (const std::string& given : request.only) {
        std::stringstream words(given);
        for (std::string group; std::getline(words, group, ',');) {
            const std::vector<std::string>& groups = checkGroups();
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
                std::string message = "check --only: no group '" + group + "'; the groups are ";
                for (size_t i = 0; i < groups.size(); ++i) {
                    if (i > 0) message += ", ";
                    message += groups[i];
                }
                return report.fail(usageFailure(message));
            }
            options.only.push_back(group);
        }
    }
    options.settings.allowWrites = request.allowWrites;
    options.settings.fuzzSeconds = request.fuzzSeconds;
    options.settings.seed =
        request.seed >= 0
            ? static_cast<uint64_t>(request.seed)
            : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count() &
                                    0x7fffffff);
    options.settings.toolPath = programPath();
    const SuiteOutcome outcome = runCheckSuite(options);
    if (!outcome.reached) {
        return report.fail(unreachableFailure(STATUS_NAME_NOT_FOUND, outcome.unreachable));
    }
    return outcome.failures == 0 ? kExitOk : kExitServiceError;
}

}  // namespace zqfactory
