// Whether a reply keeps the interface's layout: a status header, and after an OK one the
// method's result, decoding with this version's layout and leaving nothing over.
#pragma once

#include <string>

#include "conformance/ServiceUnderCheck.h"
#include "conformance/Verdict.h"
#include "values/Json.h"
#include "values/MethodCommands.h"

namespace zqfactory {

// NOLINTNEXTLINE(bugprone-exception-escape): Json's implicit members, not ours
struct ReplyJudgement {
    CheckResult result;
    // The service answered success, with this result.
    bool succeeded = false;
    Json value;
};

// A reply to a valid request. A service-specific error or an exception is a valid answer, and
// warns with the service's own words; a transport failure, a reply without a status header,
// a result that does not decode or bytes left over fail.
ReplyJudgement judgeReply(const MethodCommand& method, const RawExchange& exchange);

// A reply to a request that must be refused: a failed transaction or an error status passes;
// success, a malformed reply or no answer fails.
CheckResult judgeRefusal(const RawExchange& exchange);

// "exception -3 (EX_ILLEGAL_ARGUMENT): bad id", "service-specific error 7: camera busy".
std::string statusWords(const AStatus* status);

}  // namespace zqfactory
