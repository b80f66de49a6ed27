// `zqfactory check`: the conformance suite against a running service (conformance/), with the
// command line's options and exit statuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/Report.h"

namespace zqfactory {

struct CheckRequest {
    std::string name;
    double timeout;
    bool json;
    std::vector<std::string> only;  // groups, each may be a comma-separated list
    double fuzzSeconds;
    int64_t seed;  // -1: from the clock
    bool allowWrites;
    std::string replay;
};

// 0 when no check failed, 1 when one did, 2 for an unknown group, 3 when the service cannot be
// reached.
int checkCommand(const Report& report, const CheckRequest& request);

}  // namespace zqfactory
