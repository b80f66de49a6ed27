#include "cli/ControlCommands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/shell_command.h>

#include "cli/ServiceName.h"
#include "cli/Watchdog.h"
#include "control/CallJournal.h"
#include "control/CallMonitors.h"
#include "control/Scenario.h"
#include "control/ServiceControl.h"
#include "values/ClosestNames.h"
#include "values/LosslessText.h"
#include "values/MethodCommands.h"
#include "values/StrictJson.h"

namespace zqfactory {
namespace {

// NOLINTNEXTLINE(bugprone-exception-escape): Json's implicit members, not ours
struct Exchange {
    std::optional<Failure> failure;
    Json answer;
};

// The request as a shell command, the answer from its output.
void exchange(const std::string& name, const ControlRequest& request, Exchange* out) {
    const ::ndk::SpAIBinder binder(AServiceManager_checkService(serviceNameFor(name).c_str()));
    if (binder.get() == nullptr) {
        out->failure = unreachableFailure(STATUS_NAME_NOT_FOUND,
                                          "cannot reach a service named " + readable(name) +
                                              " (start one with: zqfactory serve --name " + name +
                                              "; see what runs: zqfactory list)");
        return;
    }
    const std::vector<std::string> words = controlArguments(request.request, request.fromInput);
    std::vector<const char*> args;
    args.reserve(words.size());
    for (const std::string& word : words) args.push_back(word.c_str());
    // A file rather than a pipe, so a long answer cannot block the service's writes.
    std::FILE* gathered = std::tmpfile();
    if (gathered == nullptr) {
        out->failure = Failure{FailureKind::kServiceError, STATUS_NO_MEMORY, 0, 0,
                               "cannot make a temporary file for the answer"};
        return;
    }
    const binder_status_t status = AIBinder_Host_shellCommand(
        binder.get(), request.fromInput ? STDIN_FILENO : -1, fileno(gathered), STDERR_FILENO,
        args.data(), static_cast<uint32_t>(args.size()));
    std::string answer;
    std::rewind(gathered);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), gathered)) > 0;) {
        answer.append(buffer, got);
    }
    std::fclose(gathered);
    std::string error;
    if (status == STATUS_DEAD_OBJECT) {
        out->failure = unreachableFailure(status, "the service " + readable(name) + " died");
    } else if (!parseStrictJson(answer, &out->answer, &error) || !out->answer.is_object()) {
        // A service that is no simulator has no such shell command.
        out->failure = Failure{FailureKind::kServiceError, status, EX_TRANSACTION_FAILED, 0,
                               readable(name) +
                                   " takes no control commands (is it a zqfactory "
                                   "simulator?)"};
    }
}

std::string text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string calls(const Json& count) { return text(count) + (count == 1 ? " call" : " calls"); }

// By value: a key a foreign answer lacks reads as null instead of undefined behaviour.
int printAnswer(const std::string& command, Json answer, bool allFields) {
    if (command == "stub add") {
        std::string ids;
        for (const Json& id : answer["added"]) ids += (ids.empty() ? "" : ", ") + text(id);
        std::printf("added %zu rule%s: %s\n", answer["added"].size(),
                    answer["added"].size() == 1 ? "" : "s", ids.c_str());
    } else if (command == "stub list") {
        if (answer["rules"].empty()) std::printf("no rules: every call gets the store's answer\n");
        for (const Json& rule : answer["rules"]) {
            const std::string times = rule["times"].is_null() ? "" : " of " + text(rule["times"]);
            const std::string priority =
                rule["priority"].is_null() || rule["priority"] == Rule::kDefaultPriority
                    ? ""
                    : "  priority " + text(rule["priority"]);
            std::printf("%s  %s  matched %s%s%s  (%s)\n",
                        readable(rule["id"].get<std::string>()).c_str(),
                        rule["method"].get<std::string>().c_str(), text(rule["matched"]).c_str(),
                        times.c_str(), priority.c_str(), rule["origin"].get<std::string>().c_str());
        }
        for (const auto& scenario : answer["scenarios"].items()) {
            std::printf("scenario %s: state %s\n", readable(scenario.key()).c_str(),
                        text(scenario.value()).c_str());
        }
    } else if (command == "reset") {
        std::printf("reset the match counts of %s rule%s; every scenario is in \"Started\"\n",
                    text(answer["rules"]).c_str(), answer["rules"] == 1 ? "" : "s");
    } else if (command == "stub clear") {
        const std::string id = answer["cleared"].get<std::string>();
        std::printf("%s\n", id.empty() ? "cleared every rule" : ("cleared rule " + id).c_str());
    } else if (command == "journal") {
        if (answer["omitted"] != 0) {
            std::printf("(%s older calls left out; narrow with --method or --since)\n",
                        text(answer["omitted"]).c_str());
        }
        for (const Json& call : answer["calls"]) {
            std::printf("%s %s\n", text(call["sequence"]).c_str(),
                        journalLine(call, allFields).c_str());
        }
    } else if (command == "journal clear") {
        std::printf("journal cleared\n");
    } else if (command == "verify") {
        const std::string what = answer["expected"].get<std::string>() +
                                 (answer["expectedCount"] == 1 ? " call" : " calls") + " of " +
                                 answer["method"].get<std::string>() + " matching " +
                                 text(answer["args"]);
        if (answer["verified"] == true) {
            std::printf("verified: %s (found %s)\n", what.c_str(), text(answer["matched"]).c_str());
            return kExitOk;
        }
        std::fflush(stdout);
        std::fprintf(stderr,
                     "zqfactory: verify failed: expected %s, found %s; the journal holds "
                     "%s of %s%s\n",
                     what.c_str(), text(answer["matched"]).c_str(),
                     calls(answer["callsOfMethod"]).c_str(),
                     answer["method"].get<std::string>().c_str(),
                     answer["calls"].empty() ? "" : ", the last of them:");
        for (const Json& call : answer["calls"]) {
            std::fprintf(stderr, "  %s %s\n", text(call["sequence"]).c_str(),
                         journalLine(call, allFields).c_str());
        }
        return kExitNotVerified;
    }
    return kExitOk;
}

}  // namespace

int monitorCommand(const Report& report, const MonitorOptions& options) {
    const std::string& name = options.name;
    for (const std::string& method : options.methods) {
        if (findMethodCommand(method) == nullptr) {
            return report.fail(usageFailure("monitor --match: no method " + readable(method) +
                                            suggestion(method, methodCommandNames()) +
                                            " (see: zqfactory methods)"));
        }
    }
    // Ends the process at the deadline, on its own thread: the service may be stopped, and the
    // call that hands it the monitor blocks until it goes on.
    static std::atomic<bool> monitoring{false};
    static const bool timesOutJson = report.json();
    if (options.timeout > 0) {
        std::thread([seconds = std::min(options.timeout, 1e9), name] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            if (monitoring.load()) {
                std::fflush(stdout);
                exitNow(kExitOk);
            }
            const Failure failure = timeoutFailure(
                "the service " + readable(name) +
                " did not take the monitor within the timeout; it may be stopped or busy");
            exitNow(Report(timesOutJson).fail(failure));
        }).detach();
    }
    const std::set<std::string> methods(options.methods.begin(), options.methods.end());
    static std::function<bool(const std::string&)> shown;
    shown = [methods](const std::string& method) {
        return methods.empty() || methods.count(method) != 0;
    };
    const ::ndk::SpAIBinder binder(AServiceManager_checkService(serviceNameFor(name).c_str()));
    if (binder.get() == nullptr) {
        return report.fail(unreachableFailure(
            STATUS_NAME_NOT_FOUND,
            "cannot reach a service named " + readable(name) + " (see what runs: zqfactory list)"));
    }
    // Told on a binder thread; the process ends there, as nothing is left to watch.
    static const bool json = report.json();
    static const bool everyField = options.allFields;
    static const std::string watched = readable(name);
    AIBinder_DeathRecipient* ended = AIBinder_DeathRecipient_new([](void*) {
        if (json) {
            Report::printJson(
                {{"ok", false},
                 {"error", failureJson(unreachableFailure(STATUS_DEAD_OBJECT,
                                                          "the service " + watched + " ended"))}});
        } else {
            std::fflush(stdout);
            std::fprintf(stderr, "zqfactory: the service %s ended\n", watched.c_str());
        }
        exitNow(kExitUnreachable);
    });
    if (AIBinder_linkToDeath(binder.get(), ended, nullptr) != STATUS_OK) {
        return report.fail(
            unreachableFailure(STATUS_DEAD_OBJECT, "the service " + readable(name) + " ended"));
    }
    ABinderProcess_startThreadPool();
    ::ndk::SpAIBinder listener;
    std::string error;
    const bool watching = watchCalls(
        binder.get(),
        [](const std::string& entry) {
            Json parsed;
            std::string ignored;
            // Already one JSON document on one line, unless the service is not ours.
            if (!parseStrictJson(entry, &parsed, &ignored) || !parsed.is_object() ||
                !shown(parsed.value("method", ""))) {
                return;
            }
            if (json) {
                std::fwrite(entry.data(), 1, entry.size(), stdout);
                std::fputc('\n', stdout);
            } else {
                std::printf("%s\n", journalLine(parsed, everyField).c_str());
            }
            std::fflush(stdout);
        },
        [](uint64_t missed) {
            if (json) {
                Report::printJson({{"missed", missed}});
            } else {
                std::printf("(%llu calls not shown: this monitor fell behind)\n",
                            static_cast<unsigned long long>(missed));
                std::fflush(stdout);
            }
        },
        &listener, &error);
    if (!watching) {
        return report.fail(Failure{FailureKind::kServiceError, STATUS_BAD_TYPE,
                                   EX_TRANSACTION_FAILED, 0,
                                   "cannot monitor " + readable(name) + ": " + error});
    }
    monitoring = true;
    if (json) {
        Report::printJson({{"ok", true}, {"monitoring", stringJson(name)}});
    } else {
        std::printf("zqfactory: monitoring %s (interrupt to stop)\n", readable(name).c_str());
        std::fflush(stdout);
    }
    ABinderProcess_joinThreadPool();
    return kExitOk;
}

int controlCommand(const Report& report, const ControlRequest& request) {
    // Checked before the binder opens anything that could take descriptor 0.
    if (request.fromInput && fcntl(STDIN_FILENO, F_GETFD) < 0) {
        return report.fail(
            usageFailure("ctl stub add -: stdin is closed (give the rules on stdin)"));
    }
    Exchange result;
    Watchdog watchdog(request.timeout);
    const std::string command = request.request["command"].get<std::string>();
    watchdog.run([&] { exchange(request.name, request, &result); },
                 [&] {
                     exitNow(report.fail(timeoutFailure(
                         "no answer from " + readable(request.name) + " to ctl " + command +
                         " within the timeout; the service may be stopped or busy")));
                 });
    if (result.failure) return report.fail(*result.failure);
    const Json& answer = result.answer;
    if (answer.value("ok", false) != true) {
        return report.fail(usageFailure("ctl " + command + ": " + answer.value("error", "")));
    }
    if (report.json()) {
        Report::printJson(answer);
        return command == "verify" && answer.value("verified", false) != true ? kExitNotVerified
                                                                              : kExitOk;
    }
    return printAnswer(command, answer, request.allFields);
}

}  // namespace zqfactory
