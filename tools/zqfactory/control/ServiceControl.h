// Commands a running simulator takes through its binder's shell command, as a device's emulated
// services take `cmd SERVICE ...`: the arguments are the command's words, then at most one JSON
// object with the request's other fields (`journal {"method": "getTestResult"}`); `stub add -`
// reads the scenario from the caller's input. One JSON answer goes to the caller's output.
//
// Requests, as the JSON they make: {"command": "stub add", "origin": NAME, "scenario": DOCUMENT,
// "priority"?}, {"command": "stub list"}, {"command": "reset"} (counts and scenario states),
// {"command": "stub clear", "id"?}, {"command": "journal", "method"?, "since"?}, {"command":
// "journal clear"}, {"command": "verify", "method", "args"?, "count"? | "atLeast"?}. Answers:
// {"ok": true, ...} or {"ok": false, "error": MESSAGE}.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <android/binder_status.h>

#include "control/CallJournal.h"
#include "control/ScenarioRules.h"
#include "values/Json.h"

namespace zqfactory {

// The answer to one request.
Json controlAnswer(const Json& request, ScenarioRules& rules, CallJournal& journal);

// The shell command's arguments for a request; `fromInput`: the scenario of `stub add` is read
// from the caller's input.
std::vector<std::string> controlArguments(const Json& request, bool fromInput);

// Runs one shell command of the process `caller`: the answer to `out`, a word on how to use it
// to `err` when the command is unknown; the caller's descriptors as CallerDescriptors reads and
// writes them. STATUS_BAD_VALUE when the request was refused.
binder_status_t runControl(int in, int out, int err, const char** argv, uint32_t argc, pid_t caller,
                           ScenarioRules& rules, CallJournal& journal);

}  // namespace zqfactory
