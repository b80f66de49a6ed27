// `zqfactory ctl`: control commands for a running simulator (its rules, its journal, verify),
// sent through the service's binder.
#pragma once

#include <string>
#include <vector>

#include "cli/Report.h"
#include "values/Json.h"

namespace zqfactory {

// `verify` found other calls than it was told to expect.
constexpr int kExitNotVerified = 6;

struct ControlRequest {
    std::string name;
    double timeout;
    Json request;  // as ServiceControl.h reads it
    // `stub add -`: the service reads the scenario from this process's stdin.
    bool fromInput = false;
    // Journal lines with every field of their records, empty ones included.
    bool allFields = false;
};

// Sends the request and prints the answer (text, or the answer itself under --json).
int controlCommand(const Report& report, const ControlRequest& request);

struct MonitorOptions {
    std::string name;
    // Only the calls of these methods; empty for every call.
    std::vector<std::string> methods;
    // Seconds until it stops (exit 0, or 4 when the service has not taken the monitor by then);
    // 0 for no limit.
    double timeout = 0;
    // Records with every field, the empty ones too.
    bool allFields = false;
};

// `zqfactory monitor`: prints each call the service answers (a line of text, or its journal
// entry as one JSON document a line) until interrupted, the timeout or the service ends (exit
// 3). An unknown method to match is refused (exit 2) before the service is reached.
int monitorCommand(const Report& report, const MonitorOptions& options);

}  // namespace zqfactory
