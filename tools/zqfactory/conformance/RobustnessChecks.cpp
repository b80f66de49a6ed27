// Hostile requests for every method, each refused without the service dying or answering
// success: cut short, a length past the data, garbage, and more than one transaction carries.
#include <algorithm>
#include <functional>

#include "conformance/Checks.h"
#include "conformance/DeviceChanges.h"
#include "conformance/ReplyShape.h"
#include "conformance/RequestBytes.h"
#include "conformance/ServiceUnderCheck.h"
#include "values/MethodCommands.h"
#include "values/TransactionLimit.h"

namespace zqfactory {

namespace {

// A string or array length, and a record size, far past any request's data.
constexpr int32_t kLengthPastData = 0x00100000;

bool allIntegers(const MethodCommand& method) {
    return std::all_of(method.parameters.begin(), method.parameters.end(),
                       [](const Parameter& parameter) { return isIntegerKind(parameter.kind); });
}

// The verdict on the reply, then whether the service still answers.
CheckResult stillAnswering(ServiceUnderCheck& service, CheckResult result) {
    if (result.verdict == Verdict::kFail) return result;
    const binder_status_t ping = service.ping();
    if (ping != STATUS_OK) {
        return failed("the service no longer answers a ping after it (" + statusText(ping) +
                      "); its reply: " + result.evidence);
    }
    return result;
}

// How one kind of hostile request is made from a method's valid one; false when the method
// has no such request (a method without inputs cannot be cut short).
struct HostileKind {
    const char* id;
    const char* title;
    std::function<bool(const MethodCommand&)> applies;
    std::function<std::vector<uint8_t>(const MethodCommand&, const RequestBytes&)> make;
    // Whether the request can still decode as a call, which then runs on the device.
    std::function<bool(const MethodCommand&)> mayDecode;
};

const HostileKind kHostileKinds[] = {
    {"truncated", "refuses its request cut short",
     [](const MethodCommand& method) { return !method.parameters.empty(); },
     [](const MethodCommand&, const RequestBytes& valid) {
         const size_t keep = valid.bytes.size() >= 4 ? valid.bytes.size() - 4 : 0;
         return std::vector<uint8_t>(valid.bytes.begin(),
                                     valid.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
     },
     [](const MethodCommand&) { return false; }},
    {"length-past-data", "refuses a length past the data",
     [](const MethodCommand& method) { return !allIntegers(method); },
     [](const MethodCommand& method, const RequestBytes& valid) {
         size_t index = 0;
         while (isIntegerKind(method.parameters[index].kind)) ++index;
         std::vector<uint8_t> bytes(
             valid.bytes.begin(),
             valid.bytes.begin() + static_cast<std::ptrdiff_t>(valid.inputStarts[index]));
         if (findRecord(method.parameters[index].kind) != nullptr) {
             const std::vector<uint8_t> marker = int32Bytes(1);
             bytes.insert(bytes.end(), marker.begin(), marker.end());
         }
         const std::vector<uint8_t> length = int32Bytes(kLengthPastData);
         bytes.insert(bytes.end(), length.begin(), length.end());
         return bytes;
     },
     [](const MethodCommand&) { return false; }},
    {"garbage", "survives garbage arguments", [](const MethodCommand&) { return true; },
     [](const MethodCommand&, const RequestBytes& valid) {
         // All ones: a null string, a null array, a record size below its own field; integers
         // decode as -1.
         return std::vector<uint8_t>(std::max<size_t>(valid.bytes.size(), 16), 0xff);
     },
     allIntegers},
    {"too-large", "survives a request larger than one transaction carries",
     [](const MethodCommand&) { return true; },
     [](const MethodCommand&, const RequestBytes& valid) {
         std::vector<uint8_t> bytes = valid.bytes;
         bytes.resize(kMaxTransactionBytes + 64, 0);
         return bytes;
     },
     // A transport that took it would hand the call on, the bytes after the inputs ignored.
     [](const MethodCommand&) { return true; }},
};

}  // namespace

std::vector<CheckCase> robustnessChecks() {
    std::vector<CheckCase> checks;
    for (const HostileKind& kind : kHostileKinds) {
        for (const MethodCommand& method : methodCommands()) {
            if (!isInterfaceMethod(method) || !kind.applies(method)) continue;
            const bool decodes = kind.mayDecode(method);
            checks.push_back(
                {"robustness", std::string("robustness.") + kind.id + "." + method.name,
                 method.name + " " + kind.title, decodes && changesDevice(method.name), false,
                 [&kind, &method, decodes](ServiceUnderCheck& service) {
                     RequestBytes valid;
                     std::string error;
                     if (!requestBytes(method, sampleArguments(method), &valid, &error)) {
                         return failed("the check's own arguments do not fit: " + error);
                     }
                     const RawExchange exchange =
                         service.transact(method.code, kind.make(method, valid));
                     CheckResult result = judgeRefusal(exchange);
                     // A request that decodes is a call: any well-formed answer will do.
                     if (decodes && result.verdict == Verdict::kFail && exchange.answered &&
                         exchange.status == STATUS_OK) {
                         result = judgeReply(method, exchange).result;
                         if (result.verdict != Verdict::kFail) {
                             result = passed("decodes as a call; " + result.evidence);
                         }
                     }
                     return stillAnswering(service, result);
                 }});
        }
    }
    return checks;
}

}  // namespace zqfactory
