// zqfactory: a simulated factory service, and a client that calls any method of a running one.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <CLI/CLI.hpp>

#include "cli/Client.h"
#include "cli/Completion.h"
#include "cli/ControlCommands.h"
#include "cli/InterfaceDescription.h"
#include "cli/Report.h"
#include "control/CallMonitors.h"
#include "control/Scenario.h"
#include "simulator/ScriptedFactoryService.h"
#include "simulator/SimulatedFactoryService.h"
#include "simulator/StoreTransfer.h"
#include "values/ClosestNames.h"
#include "values/LosslessText.h"
#include "values/StrictJson.h"

#ifndef ZQFACTORY_TOOL_VERSION
#define ZQFACTORY_TOOL_VERSION "unknown"
#endif

namespace zqfactory {
namespace {

constexpr const char* kFooter =
    "Values: int32 and int64 in decimal (optional -) or 0x hex; strings as given; bytes as hex\n"
    "(00ff10) or @FILE (a file's raw bytes; @- for standard input); records as JSON objects\n"
    "('{\"intValue1\":1,\"events\":[{\"strValue1\":\"boot\"}]}'). After --, every word is a "
    "value,\n"
    "even one that starts with a dash.\n"
    "\n"
    "Under --json, standard output is one JSON document, failures included; a string that is\n"
    "not UTF-8 is written as {\"hex\": \"...\"} and may be given that way too.\n"
    "\n"
    "Exit status: 0 success, 1 the service answered an error, 2 bad usage, or an import or a\n"
    "scenario refused (nothing was sent, written or served), 3 the service cannot be reached,\n"
    "4 no answer within --timeout, 5 the store cannot be used (damaged, in use by another\n"
    "process, from a newer release, or not writable), 6 ctl verify found other calls than\n"
    "expected, 7 a request larger than one transaction carries (1 MiB; nothing was sent).";

std::string versionText() {
    return std::string("zqfactory ") + ZQFACTORY_TOOL_VERSION + "\ninterface " +
           IZqFactoryInterface::descriptor + " version " +
           std::to_string(IZqFactoryInterface::version) + ", hash " + IZqFactoryInterface::hash;
}

std::string defaultStorePath() {
    std::string base;
    // Read once at start, before any thread.
    // NOLINTBEGIN(concurrency-mt-unsafe)
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        base = ".";
    }
    // NOLINTEND(concurrency-mt-unsafe)
    return base + "/zqfactory/factory.db";
}

// Creates the folders of a path, owner-only, as needed.
void makeParentFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

int serve(const std::string& name, const std::string& storeOption,
          const std::vector<std::string>& scenarios, size_t journalLimit) {
#ifdef M_ARENA_MAX
    // By default each binder thread and each monitor's sender gets a malloc arena of its own,
    // and every arena keeps its own high-water mark, so over a long run the service's memory
    // creeps up without leaking. One arena keeps it flat; a simulator is not bound by malloc.
    mallopt(M_ARENA_MAX, 1);  // NOLINT(concurrency-mt-unsafe): before any thread starts
#endif
    // Every scenario is read before anything else: nothing is served from a bad one.
    std::vector<Rule> rules;
    for (const std::string& scenario : scenarios) {
        std::string error;
        if (!loadScenarioPath(scenario, &rules, &error)) {
            std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", name.c_str(), error.c_str());
            return kExitUsage;
        }
    }
    const std::string storePath = storeOption.empty() ? defaultStorePath() : storeOption;
    makeParentFolders(storePath);
    Stored<std::unique_ptr<FactoryStore>> store =
        FactoryStore::open(storePath, FactoryStore::Create::kIfMissing);
    Stored<Done> checked = store.ok() ? (*store)->check() : Stored<Done>(store.failure());
    if (!checked.ok()) {
        std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", name.c_str(),
                     checked.error().c_str());
        return kExitStore;
    }
    auto service = ::ndk::SharedRefBase::make<ScriptedFactoryService>(
        ::ndk::SharedRefBase::make<SimulatedFactoryService>(std::move(*store)), journalLimit);
    // Lives as long as the process: monitors may be told of calls until the very end.
    static CallMonitors monitors;
    // One binder for the extension and the name: a binder nothing holds would be made anew.
    const ::ndk::SpAIBinder serviceBinder = service->asBinder();
    AIBinder_setExtension(serviceBinder.get(), monitors.hub());
    service->setMonitors(&monitors);
    std::string refused;
    if (!service->rules().add(std::move(rules), &refused)) {
        std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", name.c_str(), refused.c_str());
        return kExitUsage;
    }
    const binder_exception_t published =
        AServiceManager_addService(serviceBinder.get(), name.c_str());
    if (published != EX_NONE) {
        // The platform's line just before says exactly why; this one says what it means here.
        std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", name.c_str(),
                     published == EX_ILLEGAL_STATE ? "the name is taken"
                     : published == EX_SECURITY    ? "the runtime folder was refused"
                                                   : "the name cannot be used");
        return kExitUsage;
    }
    // Calls held by "hang" rules each keep a thread, and `ctl stub clear` needs one more.
    ABinderProcess_setThreadPoolMaxThreadCount(32);
    ABinderProcess_startThreadPool();
    const size_t ruleCount = service->rules().list().size();
    std::printf("zqfactory: serving '%s' from %s", name.c_str(), storePath.c_str());
    if (ruleCount > 0)
        std::printf(" with %zu scenario rule%s", ruleCount, ruleCount == 1 ? "" : "s");
    std::printf("\n");
    std::fflush(stdout);
    ABinderProcess_joinThreadPool();
    return kExitOk;
}

// zqfactory store export|import: the store's whole state as JSON, out of or into a file that no
// service is using.
int storeCommand(bool exporting, const std::string& storeOption, const std::string& source,
                 bool force) {
    const std::string storePath = storeOption.empty() ? defaultStorePath() : storeOption;
    const char* action = exporting ? "export" : "import";
    TransferResult result{TransferResult::End::kDone, ""};
    if (exporting) {
        std::string json;
        result = exportStore(storePath, &json);
        if (result.end == TransferResult::End::kDone)
            std::fwrite(json.data(), 1, json.size(), stdout);
    } else {
        std::ifstream file;
        if (source != "-") {
            file.open(source, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "zqfactory: cannot read %s: %s\n", source.c_str(),
                             std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
                return kExitUsage;
            }
        }
        std::istream& in = source == "-" ? std::cin : file;
        const std::string json((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        result = importStore(storePath, json, force);
    }
    if (result.end == TransferResult::End::kDone) return kExitOk;
    std::fprintf(stderr, "zqfactory: store %s: %s\n", action, result.message.c_str());
    return result.end == TransferResult::End::kRefused ? kExitUsage : kExitStore;
}

// Under --json even a command line that cannot be parsed is answered in JSON, so the flag is
// looked for before parsing. `batch` always writes JSON.
bool wantsJson(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "batch") return true;
    return std::find(args.begin(), args.end(), "--json") != args.end();
}

std::vector<std::string> subcommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

// The whole command line: parse, then run the one command it names.
int run(int argc, char** argv) {
    CLI::App app("zqfactory: a simulated factory service, and a client for a running one.",
                 "zqfactory");
    app.set_version_flag("--version", versionText());
    app.set_help_all_flag("--help-all", "print the help of every command");
    app.footer(kFooter);
    app.require_subcommand(1);

    std::string name = "default";
    std::string store;
    bool json = false;
    double timeout = kDefaultCallTimeoutSeconds;
    double listTimeout = kDefaultListTimeoutSeconds;
    bool stopOnError = false;
    std::string method;
    std::string data;
    std::string shell;

    auto nameOption = [&](CLI::App* sub) {
        sub->add_option("-n,--name", name, "the service's name")->capture_default_str();
    };
    auto jsonOption = [&](CLI::App* sub) {
        sub->add_flag("--json", json, "print one JSON document, failures included");
    };
    auto timeoutOption = [&](CLI::App* sub, double* seconds, const char* help) {
        sub->add_option("--timeout", *seconds, help)
            ->check(CLI::NonNegativeNumber)
            ->capture_default_str();
    };
    const char* callTimeoutHelp = "seconds to wait for the service's answer; 0 waits without limit";

    // CLI11 ends options at "--" only before the first positional, so the words after the first
    // "--" are taken here and handed to the command as values.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> literal;
    bool sawEnd = false;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == "--") {
            literal.assign(it + 1, args.end());
            args.erase(it, args.end());
            sawEnd = true;
            break;
        }
    }
    // Only the command named is set up, with its options and inner commands: setting up every
    // command would cost each start more than its call takes. Help for all, the completion
    // script and a command line that does not start with a known command get them all.
    static const char* const kCommands[] = {"serve", "monitor", "ctl",      "call",
                                            "batch", "methods", "describe", "version",
                                            "dump",  "list",    "store",    "completion"};
    const bool everyCommand =
        args.empty() || args[0] == "completion" ||
        std::find(std::begin(kCommands), std::end(kCommands), args[0]) == std::end(kCommands) ||
        std::find(args.begin(), args.end(), "--help-all") != args.end();
    auto wants = [&](const char* name) { return everyCommand || args[0] == name; };
    auto command = [&](const char* name, const char* description) -> CLI::App* {
        return wants(name) ? app.add_subcommand(name, description) : nullptr;
    };

    std::vector<std::string> scenarios;
    size_t journalLimit = CallJournal::kDefaultLimit;
    CLI::App* serveCommand = command("serve", "run the simulated factory service");
    if (wants("serve")) {
        nameOption(serveCommand);
        serveCommand->add_option("--store", store,
                                 "the SQLite file (default: $XDG_DATA_HOME/zqfactory/factory.db, "
                                 "else ~/.local/share/zqfactory/factory.db)");
        serveCommand
            ->add_option("--scenario", scenarios,
                         "rules that answer matching calls instead of the store: a JSON file, "
                         "or a folder of them (may be given more than once; see the README)")
            ->allow_extra_args(false);
        serveCommand
            ->add_option("--journal-size", journalLimit,
                         "how many of the latest calls the journal keeps")
            ->capture_default_str();
    }

    CLI::App* monitor = command(
        "monitor", "print each call a running simulator answers, as it happens, until interrupted");
    if (wants("monitor")) {
        nameOption(monitor);
        jsonOption(monitor);
    }

    CLI::App* ctl = command(
        "ctl", "control a running simulator: its scenario rules, its journal of calls, verify");
    std::string stubSource;
    std::string ruleId;
    std::string onlyMethod;
    std::string since;
    std::string verifyArgs;
    int64_t count = -1;
    int64_t atLeast = -1;
    CLI::App* stubAdd = nullptr;
    CLI::App* stubList = nullptr;
    CLI::App* stubClear = nullptr;
    CLI::App* journal = nullptr;
    CLI::App* journalClear = nullptr;
    if (wants("ctl")) {
        nameOption(ctl);
        jsonOption(ctl);
        timeoutOption(ctl, &timeout, callTimeoutHelp);
        ctl->require_subcommand(1);
        ctl->fallthrough();
        CLI::App* stub = ctl->add_subcommand("stub", "the scenario rules in place");
        stub->require_subcommand(1);
        stub->fallthrough();
        stubAdd = stub->add_subcommand("add", "add rules after those in place");
        stubAdd
            ->add_option("RULES", stubSource,
                         "a scenario file, the rules as JSON, or - to read them from stdin")
            ->required();
        stubAdd->fallthrough();
        stubList = stub->add_subcommand("list", "the rules, in matching order");
        stubList->fallthrough();
        stubClear = stub->add_subcommand("clear", "remove one rule, or every rule");
        stubClear->add_option("ID", ruleId, "the rule's id (see: zqfactory ctl stub list)");
        stubClear->fallthrough();
        journal = ctl->add_subcommand("journal", "the calls received, oldest first");
        journal->add_option("--method", onlyMethod, "only the calls of this method");
        journal->add_option("--since", since,
                            "only the calls after this sequence number, or from this UTC time on "
                            "(2026-12-25T12:00:00Z)");
        journal->fallthrough();
        journalClear = journal->add_subcommand("clear", "forget the calls received");
        journalClear->fallthrough();
        CLI::App* verify = ctl->add_subcommand(
            "verify",
            "exit 0 when the journal holds the calls described, 6 with what it holds instead");
        verify->add_option("METHOD", method, "the method")->required();
        verify->add_option("--args", verifyArgs,
                           "the arguments to match, as JSON keyed by parameter name (values or "
                           "operators, as in a scenario rule)");
        auto* countOption = verify->add_option("--count", count, "exactly this many calls")
                                ->check(CLI::NonNegativeNumber);
        verify->add_option("--at-least", atLeast, "at least this many calls (the default: 1)")
            ->check(CLI::NonNegativeNumber)
            ->excludes(countOption);
        verify->fallthrough();
    }

    CLI::App* call = command("call", "call one method of a running service");
    if (wants("call")) {
        nameOption(call);
        jsonOption(call);
        timeoutOption(call, &timeout, callTimeoutHelp);
        call->add_option("-d,--data", data,
                         "the arguments as a JSON object keyed by parameter name, or @FILE / @- "
                         "to read it from a file or standard input");
        call->add_option("METHOD", method, "the method (see: zqfactory methods)");
        // The arguments are taken as CLI11's extras: its own list handling would read "[SN-1]"
        // as a list and send "SN-1".
        call->allow_extras();
        call->footer("ARG...: the method's arguments, in order (see: zqfactory describe METHOD).");
    }

    CLI::App* batch = command(
        "batch",
        "call many methods over one connection: one JSON request a line on standard input "
        "({\"method\": \"...\", \"args\": {...}}), one JSON result a line on standard output");
    if (wants("batch")) {
        nameOption(batch);
        timeoutOption(batch, &timeout, "seconds to wait for each answer; 0 waits without limit");
        batch->add_flag("--stop-on-error", stopOnError, "stop at the first call that fails");
    }

    CLI::App* methods = command("methods", "list the methods: code, parameters, result");
    if (wants("methods")) jsonOption(methods);

    CLI::App* describe =
        command("describe", "a method's code, parameters and result, or a record's fields");
    if (wants("describe")) {
        jsonOption(describe);
        describe->add_option("NAME", method, "a method or record name")->required();
    }

    CLI::App* version = command("version", "the service's interface version and hash");
    if (wants("version")) {
        nameOption(version);
        jsonOption(version);
        timeoutOption(version, &timeout, callTimeoutHelp);
    }

    CLI::App* dump = command("dump", "the service's dump");
    if (wants("dump")) {
        nameOption(dump);
        jsonOption(dump);
        timeoutOption(dump, &timeout, callTimeoutHelp);
        dump->allow_extras();
        dump->footer("ARG...: arguments for the service's dump.");
    }

    CLI::App* list = command("list", "the services that answer in the runtime folder");
    if (wants("list")) {
        jsonOption(list);
        timeoutOption(list, &listTimeout, "seconds to wait for the services to answer");
    }

    CLI::App* storeGroup =
        command("store", "the simulator's store as JSON, while no service uses it");
    std::string importSource;
    bool force = false;
    CLI::App* storeExport = nullptr;
    CLI::App* storeImport = nullptr;
    if (wants("store")) {
        storeGroup->require_subcommand(1);
        const char* storeHelp =
            "the SQLite file (default: $XDG_DATA_HOME/zqfactory/factory.db, else "
            "~/.local/share/zqfactory/factory.db)";
        storeExport = storeGroup->add_subcommand("export", "print the store's whole state as JSON");
        storeExport->add_option("--store", store, storeHelp);
        storeImport = storeGroup->add_subcommand(
            "import", "load an export into a new store (FILE, or - for standard input)");
        storeImport->add_option("--store", store, storeHelp);
        storeImport->add_flag("--force", force, "replace the state of an existing store");
        storeImport->add_option("FILE", importSource, "the export to load; - for standard input")
            ->required();
    }

    CLI::App* completion = command("completion", "print a shell completion script (bash)");
    if (wants("completion")) {
        completion->add_option("SHELL", shell, "the shell")
            ->required()
            ->check(CLI::IsMember({"bash"}));
    }

    const Report report(wantsJson(args));
    const std::vector<std::string> methodCommandNames = subcommandNames(app);
    if (args.empty()) {
        std::fputs(app.help().c_str(), stderr);
        return kExitUsage;
    }
    if (args[0][0] != '-' && std::find(methodCommandNames.begin(), methodCommandNames.end(),
                                       args[0]) == methodCommandNames.end()) {
        return report.fail(usageFailure("no command " + readable(args[0]) +
                                        suggestion(args[0], methodCommandNames) +
                                        " (see: zqfactory --help)"));
    }
    try {
        std::vector<const char*> kept = {argv[0]};
        for (const std::string& arg : args) kept.push_back(arg.c_str());
        app.parse(static_cast<int>(kept.size()), kept.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::string hint = "(see: zqfactory --help)";
        for (const CLI::App* sub : app.get_subcommands()) {
            hint = "(see: zqfactory " + sub->get_name() + " --help)";
        }
        return report.fail(usageFailure(e.what()), Json::object(), hint);
    }
    const CLI::App* chosen = app.get_subcommands().front();
    if (chosen == storeGroup) chosen = storeGroup->get_subcommands().front();
    const CLI::App* control = nullptr;
    if (chosen == ctl) {
        control = ctl->get_subcommands().front();
        if (!control->get_subcommands().empty()) control = control->get_subcommands().front();
    }
    if (sawEnd && chosen != call && chosen != dump) {
        return report.fail(usageFailure(chosen->get_name() + " takes no values after --"));
    }

    // The extras are the values after the method; an unknown option lands there too. As CLI11
    // itself does, a dash and a digit start a number, not an option.
    std::vector<std::string> words = chosen->remaining();
    for (const std::string& word : words) {
        if (word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9')) {
            return report.fail(
                usageFailure(chosen->get_name() + " has no option " + readable(word) +
                             " (to send it as a value, put it after --)"),
                Json::object(), "(see: zqfactory " + chosen->get_name() + " --help)");
        }
    }
    if (chosen == serveCommand) return serve(name, store, scenarios, journalLimit);
    if (chosen == monitor) return monitorCommand(report, name);
    if (control != nullptr) {
        ControlRequest request{name, timeout, Json::object()};
        std::string error;
        if (control == stubAdd && stubSource == "-") {
            request.request = {{"command", "stub add"}};
            request.fromInput = true;
        } else if (control == stubAdd) {
            if (!stubAddRequest(stubSource, &request.request, &error)) {
                return report.fail(usageFailure("ctl stub add: " + error));
            }
        } else if (control == stubList) {
            request.request = {{"command", "stub list"}};
        } else if (control == stubClear) {
            request.request = {{"command", "stub clear"}, {"id", ruleId}};
        } else if (control == journal) {
            request.request = {{"command", "journal"}};
            if (!onlyMethod.empty()) request.request["method"] = onlyMethod;
            if (!since.empty()) {
                const bool digits = since.find_first_not_of("0123456789") == std::string::npos;
                request.request["since"] = digits ? Json(std::stoull(since)) : Json(since);
            }
        } else if (control == journalClear) {
            request.request = {{"command", "journal clear"}};
        } else {
            request.request = {{"command", "verify"}, {"method", method}};
            if (!verifyArgs.empty()) {
                Json args;
                if (!parseStrictJson(verifyArgs, &args, &error)) {
                    return report.fail(usageFailure("ctl verify --args: " + error));
                }
                request.request["args"] = args;
            }
            if (count >= 0) request.request["count"] = count;
            if (atLeast >= 0) request.request["atLeast"] = atLeast;
        }
        return controlCommand(report, request);
    }
    if (chosen == storeExport || chosen == storeImport) {
        return storeCommand(chosen == storeExport, store, importSource, force);
    }
    if (chosen == call) {
        CallRequest request{name, timeout, {}, data};
        if (!method.empty()) request.words.push_back(method);
        request.words.insert(request.words.end(), words.begin(), words.end());
        request.words.insert(request.words.end(), literal.begin(), literal.end());
        return callCommand(report, request);
    }
    if (chosen == batch) return batchCommand(report, name, timeout, stopOnError);
    if (chosen == methods) return methodsCommand(report);
    if (chosen == describe) return describeCommand(report, method);
    if (chosen == version) return versionCommand(report, name, timeout);
    if (chosen == dump) {
        words.insert(words.end(), literal.begin(), literal.end());
        return dumpCommand(report, name, timeout, words);
    }
    if (chosen == list) return listCommand(report, listTimeout);
    if (chosen == completion) {
        std::fputs(bashCompletion(app).c_str(), stdout);
        return kExitOk;
    }
    return kExitUsage;
}

}  // namespace
}  // namespace zqfactory

int main(int argc, char** argv) {
    // Failures are exit statuses; an exception here would be a fault of the tool itself (a
    // malformed option table, or memory exhausted), reported rather than aborting.
    try {
        return zqfactory::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zqfactory: internal error: %s\n", e.what());
        return zqfactory::kExitServiceError;
    }
}
