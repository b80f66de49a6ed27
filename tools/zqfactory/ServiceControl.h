// Commands a running simulator takes through its binder, as a device's emulated services take
// debug commands: `zqfactory ctl` sends one JSON request as the dump arguments
// {kControlArgument, REQUEST} and reads one JSON document back.
//
// Requests: {"command": "stub add", "origin": NAME, "scenario": DOCUMENT}, {"command": "stub
// list"}, {"command": "stub clear", "id"?}, {"command": "journal", "method"?, "since"?},
// {"command": "journal clear"}, {"command": "verify", "method", "args"?, "count"? | "atLeast"?}.
// Answers: {"ok": true, ...} or {"ok": false, "error": MESSAGE}.
#pragma once

#include <android/binder_status.h>

#include "CallJournal.h"
#include "Json.h"
#include "ScenarioRules.h"

namespace zqfactory {

constexpr const char* kControlArgument = "--zqfactory-control";

// The answer to one request.
Json controlAnswer(const Json& request, ScenarioRules& rules, CallJournal& journal);

// Reads the request, writes the answer to `fd`; STATUS_BAD_VALUE when the request was refused.
binder_status_t runControl(const char* request, ScenarioRules& rules, CallJournal& journal, int fd);

}  // namespace zqfactory
