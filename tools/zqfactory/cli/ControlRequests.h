// The requests of `zqfactory ctl`'s commands, as ServiceControl.h reads them, made from the
// command's options. Each is checked here, so a bad one is refused before anything is sent.
#pragma once

#include <cstdint>
#include <string>

#include "values/Json.h"

namespace zqfactory {

// `stub add RULES`: a scenario file or the rules as JSON, read and checked here; for "-" the
// service reads them from this process's stdin. False with the reason.
bool stubAddRequest(const std::string& rules, Json* request, bool* fromInput, std::string* error);

Json stubListRequest();
// An empty id clears every rule.
Json stubClearRequest(const std::string& id);

// Either may be empty; `since` is a sequence number or a time, which the service reads. False
// with the reason for a sequence number past any there can be.
bool journalRequest(const std::string& method, const std::string& since, Json* request,
                    std::string* error);
Json journalClearRequest();
Json resetRequest();

struct ExpectedCalls {
    std::string method;
    std::string args;  // JSON keyed by parameter name; empty matches any
    int64_t count = -1;
    int64_t atLeast = -1;
};
// False with the reason when `args` is no JSON.
bool verifyRequest(const ExpectedCalls& expected, Json* request, std::string* error);

}  // namespace zqfactory
