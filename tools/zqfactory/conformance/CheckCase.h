// One check as data: a row of the suite's table. A new case is one more row.
#pragma once

#include <functional>
#include <string>

#include "conformance/Verdict.h"

namespace zqfactory {

class ServiceUnderCheck;

struct CheckCase {
    // "identity", "contract", "robustness", "fuzz", "concurrency", "warnings".
    std::string group;
    // Stable across releases and runs: "contract.getDeviceInfo".
    std::string id;
    // What it checks, for the report: "getDeviceInfo answers a well-formed reply".
    std::string title;
    // Its calls may change the device (erase, write, lock, test runs): run only when allowed.
    bool changesDevice = false;
    // It runs when the service is gone too, as the check that sees the death does.
    bool runsAfterDeath = false;
    std::function<CheckResult(ServiceUnderCheck&)> run;
};

}  // namespace zqfactory
