/*
 * Runs commands against a service found by name and turns what comes back into printed output and
 * an exit status. A call's arguments are read and checked before the call is sent. Work that may
 * block runs inside a Watchdog and leaves its result in a local struct; printing happens after run
 * returns, while the expiry callback reports the timeout and exits the process. A batch keeps one
 * connection for all its lines and reports each line by itself. Listing probes the published
 * services together through allFinishWithin instead, and tells the slow ones from the dead ones.
 */
#include "cli/Client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include <android/binder_manager.h>
#include <binder_host/service_names.h>

#include "cli/ServiceName.h"
#include "cli/Watchdog.h"
#include "values/ArgumentFiles.h"
#include "values/ClosestNames.h"
#include "values/LosslessText.h"
#include "values/MethodCommands.h"
#include "values/StatusNames.h"
#include "values/StrictJson.h"
#include "values/TransactionLimit.h"

namespace zqfactory {

using ::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface;

namespace {

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so a
// folder with mode 040700 gives "0700". What is left never needs more than four octal digits,
// which fits the buffer.
std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777U));
    return text;
}

// std::to_string writes six decimals, and the trailing zeros and a bare dot are then cut: 0.5 goes
// from "0.500000" to "0.5 s", and 60 from "60.000000" through "60." to "60 s". The dot stops the
// trimming, so the zero of 60 itself stays.
std::string seconds(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text + " s";
}

// Why a binder found by name gave no interface: the service is of another one, or the
// connection was gone before it could say (the service ended, or dropped the connection, as it
// does when it is out of descriptors or connections).
Failure notTheInterface(const std::string& name, AIBinder* binder) {
    // A null interface looks the same to the caller in both cases, so a ping tells them apart: a
    // binder that still answers is alive but of another type.
    if (AIBinder_ping(binder) != STATUS_OK) {
        return unreachableFailure(
            STATUS_DEAD_OBJECT,
            "the service " + readable(name) + " closed the connection before answering (" +
                statusName(STATUS_DEAD_OBJECT) +
                "): it ended, or is out of descriptors or connections; its own output says "
                "which (see what runs: zqfactory list)");
    }
    return unreachableFailure(STATUS_BAD_TYPE, readable(name) + " does not serve " +
                                                   IZqFactoryInterface::descriptor +
                                                   " (see what runs: zqfactory list)");
}

// Finds the service and checks that it serves this interface.
bool connect(const std::string& name, std::shared_ptr<IZqFactoryInterface>* factory,
             Failure* failure) {
    // Looks the name up without waiting for it to appear, unlike waitCommand. The failure is
    // written only when false is returned.
    const ::ndk::SpAIBinder binder(AServiceManager_checkService(serviceNameFor(name).c_str()));
    if (binder.get() == nullptr) {
        *failure = unreachableFailure(STATUS_NAME_NOT_FOUND,
                                      "cannot reach a service named " + readable(name) +
                                          " (start one with: zqfactory serve --name " + name +
                                          "; see what runs: zqfactory list)");
        return false;
    }
    *factory = IZqFactoryInterface::fromBinder(binder);
    // A binder was found but could not be taken as this interface. The binder is still held here,
    // so notTheInterface can ping it for the reason.
    if (*factory == nullptr) {
        *failure = notTheInterface(name, binder.get());
        return false;
    }
    return true;
}

// Only builds the failure; the expiry callbacks report it and exit. `what` names the step that was
// being waited on, such as a method or "the connection".
Failure timedOut(const std::string& what, const std::string& name, double timeout) {
    return timeoutFailure("no answer from " + readable(name) + " within " + seconds(timeout) +
                          " while waiting on " + what +
                          "; the service may be stopped or busy (raise --timeout, or give 0 to "
                          "wait without limit)");
}

// What one call came to.
struct CallState {
    std::shared_ptr<IZqFactoryInterface> factory;
    // Set when connecting failed, in which case no call was made and outcome stays empty.
    std::optional<Failure> failure;
    // Set once the call has returned, whether it succeeded or not. printOutcome dereferences it
    // without a check when failure is empty, so one of the two must be set before that.
    std::optional<CallOutcome> outcome;
};

// The fields that say which call a report is about. They go with failures as well as with
// successful JSON results.
Json callContext(const MethodCommand& command) {
    return Json{{"method", command.name}, {"code", command.code}};
}

// Prints a finished call and returns its exit status.
int printOutcome(const Report& report, const MethodCommand& command, CallState& state,
                 Json context) {
    // Must come first: after a failed connection there is no outcome to look at.
    if (state.failure) return report.fail(*state.failure, std::move(context));
    CallOutcome& outcome = *state.outcome;
    // Tested before the status, so that an oversized request is reported with its size and the
    // limit rather than as a plain failed transaction.
    if (outcome.oversizedRequest > 0) {
        return report.fail(
            Failure{FailureKind::kRequestTooLarge, outcome.status.getStatus(),
                    outcome.status.getExceptionCode(), 0,
                    command.name + ": the request is " + std::to_string(outcome.oversizedRequest) +
                        " bytes; one transaction carries at most " + transactionLimitText() +
                        ", so nothing was sent (give smaller values)"},
            std::move(context));
    }
    if (!outcome.status.isOk()) {
        Failure failure = statusFailure(outcome.status);
        failure.message = command.name + " failed: " + failure.message;
        return report.fail(failure, std::move(context));
    }
    // The context's fields are laid beside "ok" and "result" at the top level, so a batch line's
    // document also carries "line", "method" and "code".
    if (report.json()) {
        Json document = {{"ok", true}};
        for (auto& item : context.items()) document[item.key()] = item.value();
        // The result is moved out, so the outcome must not be read again after this.
        document["result"] = std::move(outcome.resultJson);
        Report::printJson(document);
    } else {
        std::printf("%s\n", outcome.resultText.c_str());
    }
    return kExitOk;
}

// A method and its arguments, from the command line or a batch line, read before anything is
// sent.
bool prepareFromJson(const Json& args, const MethodCommand& command, PreparedCall* prepared,
                     Failure* failure) {
    std::string error;
    // The parser's error gets the method's name in front. The failure is left untouched on
    // success, and the prepared call is meant for use only then.
    if (!command.fromJson(args, prepared, &error)) {
        *failure = usageFailure(command.name + ": " + error);
        return false;
    }
    return true;
}

// One line of at most `limit` bytes, without its newline. A longer one is read on to its end,
// keeping none of the rest, and said to be too long. False at the end of the input.
bool readBoundedLine(std::istream& in, size_t limit, std::string* line, bool* tooLong) {
    // The caller passes the same string for each line, so what the last one left has to go first.
    line->clear();
    *tooLong = false;
    // Tells an empty line, which is still a line, from the end of the input. It also makes a last
    // line without a newline count.
    bool any = false;
    // c is an int so that the end-of-file value stays distinct from every byte, 0xFF included.
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        any = true;
        if (c == '\n') return true;
        // With a limit of 4, "abcd" is kept whole and is not too long, while "abcdef" leaves
        // "abcd" and sets tooLong. Reading on to the newline keeps the next call at the start of
        // the next line.
        if (line->size() < limit) {
            line->push_back(static_cast<char>(c));
        } else {
            *tooLong = true;
        }
    }
    return any;
}

// Returns null and fills the failure, with the closest known names as a suggestion, when there is
// no such method; otherwise the failure is not touched.
const MethodCommand* commandNamed(const std::string& method, Failure* failure) {
    const MethodCommand* command = findMethodCommand(method);
    if (command == nullptr) {
        *failure =
            usageFailure("no method " + readable(method) +
                         suggestion(method, methodCommandNames()) + " (see: zqfactory methods)");
    }
    return command;
}

}  // namespace

// Everything that can be wrong with the command line is settled before the service is looked up,
// so a usage error is reported even when no service is running.
int callCommand(const Report& report, const CallRequest& request) {
    if (request.words.empty()) {
        return report.fail(usageFailure("call needs a METHOD (see: zqfactory methods)"));
    }
    const std::string& method = request.words[0];
    // A placeholder, since a Failure is needed to pass in; the helpers overwrite it before it is
    // reported.
    Failure failure = usageFailure("");
    const MethodCommand* command = commandNamed(method, &failure);
    if (command == nullptr) return report.fail(failure);
    const Json context = callContext(*command);
    PreparedCall prepared;
    // The first word is the method and the rest are its arguments, so a lone method gives an empty
    // list, which fromTexts still has to accept or refuse.
    const std::vector<std::string> texts(request.words.begin() + 1, request.words.end());
    // An empty string counts as no -d at all, and the arguments are then taken from the words.
    if (!request.data.empty()) {
        if (!texts.empty()) {
            return report.fail(
                usageFailure(method + ": give the arguments either after the method or "
                                      "with -d, not both"),
                context);
        }
        std::string text = request.data;
        std::string error;
        Json args;
        // The order of the tests matters: a file reference is first replaced by the file's
        // content, and if that read fails the parse is skipped, so `error` still holds the reason
        // for the read. Plain text goes straight to the parser.
        if ((isFileReference(text) &&
             !readFileReference(request.data, &text, &error, kMaxArgumentsJsonBytes)) ||
            !parseStrictJson(text, &args, &error)) {
            return report.fail(usageFailure(method + ": -d: " + error), context);
        }
        if (!prepareFromJson(args, *command, &prepared, &failure)) {
            return report.fail(failure, context);
        }
    } else {
        std::string error;
        if (!command->fromTexts(texts, &prepared, &error)) {
            return report.fail(usageFailure(method + ": " + error), context,
                               "(see: zqfactory describe " + method + ")");
        }
    }

    CallState state;
    Watchdog watchdog(request.timeout);
    // Connecting and calling are one piece of work and share one timeout. The work refers to
    // locals of this function and may still be blocked when time runs out, which is why the expiry
    // callback exits the process instead of returning here.
    watchdog.run(
        [&] {
            Failure failed = usageFailure("");
            if (!connect(request.name, &state.factory, &failed)) {
                state.failure = failed;
                return;
            }
            state.outcome = prepared(*state.factory);
        },
        [&] { exitNow(report.fail(timedOut(method, request.name, request.timeout), context)); });
    return printOutcome(report, *command, state, context);
}

// Reads one JSON call per line from standard input and goes on past failed lines unless
// stopOnError is set. The exit status is that of the first line that failed.
int batchCommand(const Report& report, const std::string& name, double timeout, bool stopOnError) {
    // One watchdog for the whole batch; each call has the whole timeout.
    Watchdog watchdog(timeout);
    // Made once, before any input is read, so an unreachable service ends the batch with a single
    // report instead of one for each line.
    CallState connection;
    watchdog.run(
        [&] {
            Failure failed = usageFailure("");
            if (!connect(name, &connection.factory, &failed)) connection.failure = failed;
        },
        [&] { exitNow(report.fail(timedOut("the connection", name, timeout))); });
    if (connection.failure) return report.fail(*connection.failure);

    // Later failures do not replace it: lines that end with 0, 2, 1 make the batch return 2.
    int firstFailure = kExitOk;
    std::string line;
    bool tooLong = false;
    // The number goes up for skipped blank lines too, so it matches the line's position in the
    // input.
    for (size_t lineNumber = 1; readBoundedLine(std::cin, kMaxArgumentsJsonBytes, &line, &tooLong);
         ++lineNumber) {
        // A line that is too long is never skipped as blank, even if the part that was kept holds
        // only spaces, because the rest of it was dropped unseen.
        if (!tooLong && line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // Starts with the line number alone; the method and its code are added once the method is
        // known, so earlier errors carry only the number.
        Json context = {{"line", lineNumber}};
        Failure failure = usageFailure("");
        const MethodCommand* command = nullptr;
        PreparedCall prepared;
        std::string error;
        Json request;
        // Turns true only when the arguments were accepted. Each branch below that leaves it false
        // has filled the failure first.
        bool ready = false;
        if (tooLong) {
            failure = usageFailure("line " + std::to_string(lineNumber) + " is longer than " +
                                   std::to_string(kMaxArgumentsJsonBytes) +
                                   " bytes, more than any call's JSON (one call carries at most " +
                                   transactionLimitText() + ")");
        } else if (!parseStrictJson(line, &request, &error)) {
            failure = usageFailure("line " + std::to_string(lineNumber) + ": " + error);
        } else if (!request.is_object() || !request.contains("method") ||
                   !request["method"].is_string()) {
            failure = usageFailure("line " + std::to_string(lineNumber) +
                                   ": expected {\"method\": \"...\", \"args\": {...}}");
        } else if (request.size() > (request.contains("args") ? 2u : 1u)) {
            // The allowed size depends on whether "args" is there. {"method": "x", "arg": {}} has
            // two members but no "args", so its limit is one and the misspelt key is refused
            // instead of being ignored.
            failure = usageFailure("line " + std::to_string(lineNumber) +
                                   ": only \"method\" and \"args\" may be given");
        } else if ((command = commandNamed(request["method"].get<std::string>(), &failure)) !=
                   nullptr) {
            const Json called = callContext(*command);
            for (const auto& item : called.items()) context[item.key()] = item.value();
            // A missing "args" means an empty object. It is a named object so that the reference
            // below can bind to it or to the line's own arguments without a copy.
            const Json noArgs = Json::object();
            const Json& args = request.contains("args") ? request.at("args") : noArgs;
            ready = prepareFromJson(args, *command, &prepared, &failure);
        }
        int status;
        if (!ready) {
            // Nothing was sent for this line, so the connection is untouched and the next line can
            // use it.
            status = report.fail(failure, context);
        } else {
            // A fresh state for each line, so no outcome of an earlier call can be printed for
            // this one; only the connection is shared.
            CallState state;
            state.factory = connection.factory;
            // A timeout ends the batch: the connection is stuck in that call.
            watchdog.run(
                [&] { state.outcome = prepared(*state.factory); },
                [&] { exitNow(report.fail(timedOut(command->name, name, timeout), context)); });
            status = printOutcome(report, *command, state, context);
        }
        if (status != kExitOk && firstFailure == kExitOk) firstFailure = status;
        // Leaves the rest of the input unread.
        if (status != kExitOk && stopOnError) break;
    }
    return firstFailure;
}

// Makes two calls under one timeout, and so reports the version and the hash together or not at
// all.
int versionCommand(const Report& report, const std::string& name, double timeout) {
    struct Answer {
        std::optional<Failure> failure;
        int32_t version = 0;
        std::string hash;
    };
    Answer answer;
    Watchdog watchdog(timeout);
    watchdog.run(
        [&] {
            std::shared_ptr<IZqFactoryInterface> factory;
            Failure failed = usageFailure("");
            if (!connect(name, &factory, &failed)) {
                answer.failure = failed;
                return;
            }
            ::ndk::ScopedAStatus status = factory->getInterfaceVersion(&answer.version);
            // The hash is asked for only after the version came back, so `status` ends up holding
            // the first failure of the two.
            if (status.isOk()) status = factory->getInterfaceHash(&answer.hash);
            if (!status.isOk()) answer.failure = statusFailure(status);
        },
        [&] { exitNow(report.fail(timedOut("getInterfaceVersion", name, timeout))); });
    if (answer.failure) return report.fail(*answer.failure);
    if (report.json()) {
        Report::printJson({{"ok", true},
                           {"name", stringJson(name)},
                           {"version", answer.version},
                           {"hash", stringJson(answer.hash)}});
    } else {
        std::printf("version %d\nhash %s\n", answer.version, readable(answer.hash).c_str());
    }
    return kExitOk;
}

// Works on the bare binder and never asks for the interface, so it can dump a service of another
// type too. Without --json the service writes straight to this command's standard output.
int dumpCommand(const Report& report, const std::string& name, double timeout,
                const std::vector<std::string>& args) {
    struct Answer {
        std::optional<Failure> failure;
        std::string text;
    };
    Answer answer;
    const bool json = report.json();
    Watchdog watchdog(timeout);
    watchdog.run(
        [&] {
            const ::ndk::SpAIBinder binder(
                AServiceManager_checkService(serviceNameFor(name).c_str()));
            if (binder.get() == nullptr) {
                answer.failure = unreachableFailure(
                    STATUS_NAME_NOT_FOUND, "cannot reach a service named " + readable(name) +
                                               " (see what runs: zqfactory list)");
                return;
            }
            // The pointers borrow from `args`, which outlives the dump call. No null pointer ends
            // the list, because its length is passed along.
            std::vector<const char*> argv;
            argv.reserve(args.size());
            for (const std::string& arg : args) argv.push_back(arg.c_str());
            // Under --json the dump is gathered first, so it can become one JSON string; a
            // file rather than a pipe, so a long dump cannot block the service's writes.
            std::FILE* gathered = json ? std::tmpfile() : nullptr;
            if (json && gathered == nullptr) {
                answer.failure = Failure{FailureKind::kServiceError, STATUS_NO_MEMORY, 0, 0,
                                         "cannot make a temporary file for the dump"};
                return;
            }
            // The service writes to the descriptor and bypasses this process's stdio buffer, so
            // anything still buffered has to go out first to stay ahead of the dump.
            std::fflush(stdout);
            const binder_status_t status =
                AIBinder_dump(binder.get(), json ? fileno(gathered) : STDOUT_FILENO, argv.data(),
                              static_cast<uint32_t>(argv.size()));
            if (gathered != nullptr) {
                // The writes through the descriptor moved the file offset that the stream shares,
                // so reading has to go back to the start.
                std::rewind(gathered);
                char buffer[4096];
                for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), gathered)) > 0;) {
                    // Appends by count and not as a C string, so zero bytes in the dump do not cut
                    // it short.
                    answer.text.append(buffer, got);
                }
                // Closed before the status is looked at, so a failed dump releases the temporary
                // file as well; closing it also deletes it.
                std::fclose(gathered);
            }
            if (status != STATUS_OK) {
                const std::string message =
                    status == STATUS_WOULD_BLOCK
                        ? "the dump of " + readable(name) +
                              " did not reach this command's output: it was full or closed, "
                              "or the service was waiting on other callers already (read the "
                              "output as it comes, or try again)"
                        : "the dump of " + readable(name) + " failed with status " +
                              std::to_string(status);
                // A service that died during the dump counts as unreachable; other statuses are
                // reported as errors of the service.
                answer.failure = status == STATUS_DEAD_OBJECT
                                     ? unreachableFailure(status, message)
                                     : Failure{FailureKind::kServiceError, status,
                                               EX_TRANSACTION_FAILED, 0, message};
            }
        },
        [&] { exitNow(report.fail(timedOut("dump", name, timeout))); });
    if (answer.failure) return report.fail(*answer.failure);
    // Without --json there is nothing left to print, as the dump has already gone to standard
    // output.
    if (json) {
        Report::printJson(
            {{"ok", true}, {"name", stringJson(name)}, {"dump", stringJson(answer.text)}});
    }
    return kExitOk;
}

int waitCommand(const Report& report, const std::string& name, double timeout) {
    struct Answer {
        std::optional<Failure> failure;
        int32_t version = 0;
    };
    Answer answer;
    Watchdog watchdog(timeout);
    watchdog.run(
        [&] {
            // Returns once a service has the name, and at once for a name or runtime folder
            // that the platform refuses (it says why).
            const ::ndk::SpAIBinder binder(
                AServiceManager_waitForService(serviceNameFor(name).c_str()));
            // Null here means that the wait was refused, not that time ran out; running out of
            // time is the expiry callback's case.
            if (binder.get() == nullptr) {
                answer.failure =
                    unreachableFailure(STATUS_BAD_VALUE, "no service named " + readable(name) +
                                                             " can be waited for (see above)");
                return;
            }
            std::shared_ptr<IZqFactoryInterface> factory = IZqFactoryInterface::fromBinder(binder);
            if (factory == nullptr) {
                answer.failure = notTheInterface(name, binder.get());
                return;
            }
            // Having the name does not prove that the service handles calls, so one real call has
            // to come back before the wait counts as over.
            const ::ndk::ScopedAStatus status = factory->getInterfaceVersion(&answer.version);
            if (!status.isOk()) answer.failure = statusFailure(status);
        },
        [&] {
            exitNow(report.fail(timeoutFailure("no service named " + readable(name) +
                                               " answered within " + seconds(timeout) +
                                               " (is it started? see what runs: zqfactory list)")));
        });
    if (answer.failure) return report.fail(*answer.failure);
    // Without --json success prints nothing, and the exit status is the whole answer.
    if (report.json()) {
        Report::printJson({{"ok", true},
                           {"name", stringJson(name)},
                           {"service", stringJson(serviceNameFor(name))},
                           {"version", answer.version}});
    }
    return kExitOk;
}

namespace {

// The runtime folder as the platform documents it (android/binder_manager.h).
std::string runtimeFolder() {
    // Read once, before any thread.
    // NOLINTBEGIN(concurrency-mt-unsafe)
    if (const char* dir = std::getenv("BINDER_HOST_RUNTIME_DIR"); dir && *dir) return dir;
    // An empty variable counts as unset, here as above. The first variable is taken as it is,
    // while this one gets a subfolder: /run/user/1000 becomes /run/user/1000/binder-host.
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        return std::string(xdg) + "/binder-host";
    }
    // NOLINTEND(concurrency-mt-unsafe)
    return "/tmp/binder-host-" + std::to_string(geteuid());
}

}  // namespace

int listCommand(const Report& report, double timeout) {
    const std::string folder = runtimeFolder();
    // Another user's folder is closed to this one: its services cannot be seen, let alone
    // called, which is not the same as none running.
    struct stat info {};
    // Only a folder that exists but is closed is an error. If stat fails, as for a folder not made
    // yet, the command goes on with what the platform publishes.
    if (stat(folder.c_str(), &info) == 0 && access(folder.c_str(), R_OK | X_OK) != 0) {
        return report.fail(unreachableFailure(
            STATUS_PERMISSION_DENIED,
            "cannot read the runtime folder " + folder + " (owned by uid " +
                std::to_string(info.st_uid) + ", mode " + octalMode(info.st_mode) +
                "): services are listed, and reached, only by the user who runs them; run "
                "zqfactory as that user, or serve in a folder of yours (BINDER_HOST_RUNTIME_DIR)"));
    }
    std::vector<std::string> names;
    // The callback gets no captures, so the list travels through the context pointer, and each
    // name is copied into a string of its own.
    AServiceManager_Host_forEachPublished(&names, [](const char* instance, void* context) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(instance);
    });
    // Sorted before the probes are made, because names, probes and finished are matched by index
    // from here on.
    std::sort(names.begin(), names.end());

    struct Probe {
        bool answered = false;
        bool ours = false;
        int32_t version = 0;
    };
    std::vector<std::shared_ptr<Probe>> probes;
    std::vector<std::function<void()>> works;
    for (const std::string& name : names) {
        // Shared between this function and the work, which also copies the name: a probe can still
        // be running after the wait has ended.
        auto probe = std::make_shared<Probe>();
        probes.push_back(probe);
        works.emplace_back([probe, name] {
            const ::ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
            // A socket left behind by a service that died answers nothing.
            if (binder.get() == nullptr || AIBinder_ping(binder.get()) != STATUS_OK) return;
            // Set before the interface is asked about, so a live service of another type is listed
            // rather than dropped.
            probe->answered = true;
            std::shared_ptr<IZqFactoryInterface> factory = IZqFactoryInterface::fromBinder(binder);
            // True only if the version call succeeded too, so `version` is meaningful whenever
            // this is.
            probe->ours =
                factory != nullptr && factory->getInterfaceVersion(&probe->version).isOk();
        });
    }
    // finished[i] says whether work i ended in time. An unfinished one may still be writing to its
    // probe, so the loop below reads a probe only when its flag is set.
    const std::vector<bool> finished = allFinishWithin(timeout, std::move(works));

    Json services = Json::array();
    bool stuck = false;
    for (size_t i = 0; i < names.size(); ++i) {
        stuck = stuck || !finished[i];
        // Ended without an answer, so nothing lives behind the name and it is left out. One that
        // did not end in time is kept, with "answering" false.
        if (finished[i] && !probes[i]->answered) continue;
        // The name -n takes: the instance, for a service of the interface.
        Json service = {{"name", stringJson(instanceNameOf(names[i]))},
                        {"service", stringJson(names[i])},
                        {"answering", bool(finished[i])}};
        if (finished[i]) {
            // A null interface marks a service of another type. The key is missing altogether when
            // the service did not answer in time.
            service["interface"] = probes[i]->ours ? Json(IZqFactoryInterface::descriptor) : Json();
            if (probes[i]->ours) service["version"] = probes[i]->version;
        }
        services.push_back(service);
    }
    if (report.json()) {
        Report::printJson({{"ok", true}, {"folder", stringJson(folder)}, {"services", services}});
    } else if (services.empty()) {
        std::printf("no services are running in %s\n", folder.c_str());
    } else {
        for (const Json& service : services) {
            // A name that is not held as a JSON string is shown as its JSON text.
            const std::string shown = service["name"].is_string()
                                          ? service["name"].get<std::string>()
                                          : service["name"].dump();
            // Has to be tested first: `service` is const, and indexing a const object by a key it
            // lacks, as "interface" would be here, is not allowed.
            if (!service["answering"].get<bool>()) {
                std::printf("%-24s no answer within %s (stopped or busy)\n", shown.c_str(),
                            seconds(timeout).c_str());
            } else if (service["interface"].is_null()) {
                std::printf("%-24s another interface\n", shown.c_str());
            } else {
                std::printf("%-24s %s version %d\n", shown.c_str(), IZqFactoryInterface::descriptor,
                            service["version"].get<int>());
            }
        }
    }
    // A probe still blocked on a stopped service cannot be joined.
    if (stuck) exitNow(kExitOk);
    return kExitOk;
}

}  // namespace zqfactory
