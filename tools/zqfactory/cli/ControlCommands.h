// `zqfactory ctl`: control commands for a running simulator (its rules, its journal, verify),
// sent through the service's binder.
#pragma once

#include <string>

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

// `zqfactory monitor`: prints each call the service answers (a line of text, or its journal
// entry as one JSON document a line) until interrupted or the service ends (exit 3).
int monitorCommand(const Report& report, const std::string& name, bool allFields);

}  // namespace zqfactory
