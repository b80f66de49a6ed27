// What is allowed but worth knowing: methods slower than a bound, and a service that seems to
// serve one call at a time, fewer threads than its callers may need. Both are the suite's
// verdicts from the calls it timed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "conformance/Checks.h"
#include "conformance/DeviceChanges.h"
#include "conformance/ReplyShape.h"
#include "conformance/RequestBytes.h"
#include "conformance/ServiceUnderCheck.h"

namespace zqfactory {

namespace {

// Too quick a method tells nothing of threads: the transport's own cost hides the overlap.
constexpr double kCountableSeconds = 0.02;
constexpr int kCallsAtOnce = 4;

std::string milliseconds(double seconds) {
    return std::to_string(std::lround(seconds * 1000)) + " ms";
}

// The contract's timings; when it did not run, each read is timed now.
const std::map<std::string, double>& timings(ServiceUnderCheck& service) {
    if (service.methodSeconds.empty()) {
        for (const MethodCommand& method : methodCommands()) {
            if (!isInterfaceMethod(method) || changesDevice(method.name)) continue;
            RequestBytes request;
            std::string error;
            if (!requestBytes(method, sampleArguments(method), &request, &error)) continue;
            const RawExchange exchange = service.transact(method.code, request.bytes);
            if (!exchange.answered) break;
            service.methodSeconds[method.name] = exchange.seconds;
        }
    }
    return service.methodSeconds;
}

CheckResult slowMethods(ServiceUnderCheck& service, double bound) {
    const auto& seconds = timings(service);
    if (seconds.empty()) return skipped("no call was timed");
    std::string slow;
    for (const auto& [name, lapse] : seconds) {
        if (lapse > bound) slow += (slow.empty() ? "" : ", ") + name + " " + milliseconds(lapse);
    }
    if (!slow.empty()) return warned("slower than " + milliseconds(bound) + ": " + slow);
    const auto slowest =
        std::max_element(seconds.begin(), seconds.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return passed("every method within " + milliseconds(bound) + "; the slowest, " +
                  slowest->first + ", " + milliseconds(slowest->second));
}

// Calls of the slowest read at once: answered in about the time of one when the service
// serves them on threads of their own, in about their sum when it serves one at a time.
CheckResult servedThreads(ServiceUnderCheck& service) {
    const auto& seconds = timings(service);
    const MethodCommand* slowest = nullptr;
    double alone = 0;
    for (const auto& [name, lapse] : seconds) {
        const MethodCommand* method = findMethodCommand(name);
        if (method != nullptr && !changesDevice(name) && lapse > alone) {
            slowest = method;
            alone = lapse;
        }
    }
    if (slowest == nullptr || alone < kCountableSeconds) {
        return passed("every read answered within " + milliseconds(kCountableSeconds) +
                      ", too quick for calls to queue behind one another");
    }
    RequestBytes request;
    std::string error;
    requestBytes(*slowest, sampleArguments(*slowest), &request, &error);
    auto lapses = std::make_shared<std::vector<double>>(kCallsAtOnce, 0.0);
    ::ndk::SpAIBinder binder(service.binder());
    AIBinder_incStrong(binder.get());
    const transaction_code_t code = slowest->code;
    const std::vector<uint8_t> bytes = request.bytes;
    const auto start = std::chrono::steady_clock::now();
    const bool finished = service.within([lapses, binder, code, bytes] {
        std::vector<std::thread> callers;
        callers.reserve(kCallsAtOnce);
        for (int i = 0; i < kCallsAtOnce; ++i) {
            callers.emplace_back([lapses, binder, code, bytes, i] {
                ::ndk::ScopedAParcel call;
                ::ndk::ScopedAParcel reply;
                const auto begun = std::chrono::steady_clock::now();
                if (AIBinder_prepareTransaction(binder.get(), call.getR()) != STATUS_OK) return;
                ::ndk::ScopedAParcel scratch(AParcel_create());
                if (!bytes.empty()) {
                    AParcel_unmarshal(scratch.get(), bytes.data(), bytes.size());
                    AParcel_appendFrom(scratch.get(), call.get(), 0,
                                       static_cast<int32_t>(bytes.size()));
                }
                AIBinder_transact(binder.get(), code, call.getR(), reply.getR(),
                                  FLAG_PRIVATE_VENDOR);
                (*lapses)[static_cast<size_t>(i)] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            });
        }
        for (std::thread& caller : callers) caller.join();
    });
    if (!finished)
        return failed(std::to_string(kCallsAtOnce) + " calls of " + slowest->name +
                      " at once got no answer within the deadline");
    const double together =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string evidence = std::to_string(kCallsAtOnce) + " calls of " + slowest->name +
                                 " at once took " + milliseconds(together) + ", one alone " +
                                 milliseconds(alone);
    // Served one at a time, the last waits for all the others: four calls take four times
    // one. Twice leaves room for a loaded machine either way.
    if (together > 2 * alone) {
        return warned(evidence + ": served one at a time, fewer threads than callers may need");
    }
    return passed(evidence);
}

}  // namespace

std::vector<CheckCase> warningChecks(const SuiteSettings& settings) {
    const double bound = settings.slowSeconds;
    return {
        {"warnings", "warnings.slow-methods", "no method is slower than the bound", false, false,
         [bound](ServiceUnderCheck& service) { return slowMethods(service, bound); }},
        {"warnings", "warnings.threads", "calls at once are served at once", false, false,
         [](ServiceUnderCheck& service) { return servedThreads(service); }},
    };
}

}  // namespace zqfactory
