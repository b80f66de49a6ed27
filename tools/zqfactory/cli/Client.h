// The commands that talk to a running service. Each takes what it was given on the command
// line and returns the exit status; every wait on the service ends at the --timeout deadline.
#pragma once

#include <string>
#include <vector>

#include "cli/Report.h"

namespace zqfactory {

// Waits at most this long for a call, unless --timeout says otherwise.
constexpr double kDefaultCallTimeoutSeconds = 60;
// `list` asks every service at once and waits this long for the slow ones.
constexpr double kDefaultListTimeoutSeconds = 2;

struct CallRequest {
    std::string name;
    double timeout = kDefaultCallTimeoutSeconds;
    std::vector<std::string> words;  // METHOD ARG...
    std::string data;                // -d: the arguments as JSON, or @FILE / @-
};

int callCommand(const Report& report, const CallRequest& request);
int batchCommand(const Report& report, const std::string& name, double timeout, bool stopOnError);
int versionCommand(const Report& report, const std::string& name, double timeout);
int dumpCommand(const Report& report, const std::string& name, double timeout,
                const std::vector<std::string>& args);
int listCommand(const Report& report, double timeout);
// Waits until the service answers (0), for at most `timeout` seconds (4 when it does not).
int waitCommand(const Report& report, const std::string& name, double timeout);

}  // namespace zqfactory
