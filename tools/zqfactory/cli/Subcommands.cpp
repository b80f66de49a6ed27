#include "cli/Subcommands.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <type_traits>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

#include "cli/CheckCommand.h"
#include "cli/Completion.h"
#include "cli/ControlCommands.h"
#include "cli/ControlRequests.h"
#include "cli/InterfaceDescription.h"
#include "cli/ManPage.h"
#include "cli/RecordCommand.h"
#include "cli/RunCommand.h"
#include "cli/ServeCommand.h"
#include "cli/ServiceName.h"
#include "cli/StoreCommands.h"
#include "cli/StoreLocation.h"

#ifndef ZQFACTORY_TOOL_VERSION
#define ZQFACTORY_TOOL_VERSION "unknown"
#endif

namespace zqfactory {

using ::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface;

const char* const kProgramDescription =
    "zqfactory: a simulated factory service, and a client for a running one.";

const char* const kProgramFooter =
    "Values: int32 and int64 in decimal (optional -) or 0x hex; strings as given; bytes as hex\n"
    "(00ff10) or @FILE (a file's raw bytes; @- for standard input); records as JSON objects\n"
    "('{\"intValue1\":1,\"events\":[{\"strValue1\":\"boot\"}]}'). After --, every word is a "
    "value,\n"
    "even one that starts with a dash.\n"
    "\n"
    "Under --json, standard output is one JSON document, failures included. A string must be\n"
    "valid UTF-8, as a device refuses any other; {\"hex\": \"...\"} is for bytes only.\n"
    "\n"
    "Exit status: 0 success, 1 the service answered an error, 2 bad usage, or an import or a\n"
    "scenario refused (nothing was sent, written or served), 3 the service cannot be reached,\n"
    "4 no answer within --timeout, 5 the store cannot be used (damaged, in use by another\n"
    "process, from a newer release, or not writable), 6 ctl verify found other calls than\n"
    "expected, 7 a request larger than one transaction carries (1 MiB less 8 KiB; nothing was\n"
    "sent). run exits with its command's status; check exits 1 when a check failed, and under\n"
    "--json writes one JSON line per check.";

namespace {

std::string programVersion() {
    return std::string("zqfactory ") + ZQFACTORY_TOOL_VERSION + "\ninterface " +
           IZqFactoryInterface::descriptor + " version " +
           std::to_string(IZqFactoryInterface::version) + ", hash " + IZqFactoryInterface::hash;
}

// The options several commands share.
const Option kName{"-n,--name",
                   "the service's instance name: NAME is found as "
                   "vendor.orvex.hardware.zqfactoryinterface.IZqFactoryInterface/NAME, as on a "
                   "device (the whole name is taken too)",
                   &Arguments::name,
                   kShowsDefault | kNamesService,
                   nullptr,
                   {},
                   kInstanceVariable};
const Option kJson{"--json", "print one JSON document, failures included", &Arguments::json};
const Option kCallTimeout{"--timeout",
                          "seconds to wait for the service's answer; 0 waits without limit",
                          &Arguments::timeout, kNonNegative | kShowsDefault};
const Option kStore{"--store",
                    "the SQLite file (default: the instance's own, in $XDG_DATA_HOME/zqfactory, "
                    "else ~/.local/share/zqfactory: factory.db for default, factory-NAME.db for "
                    "any other)",
                    &Arguments::store, kNamesFile};
const Option kScenario{"--scenario",
                       "rules that answer matching calls instead of the store: a JSON file, or a "
                       "folder of them (may be given more than once; see: man zqfactory-scenario)",
                       &Arguments::scenarios, kNamesFile};
const Option kAllFields{"--all-fields",
                        "show every field of the records, the empty strings and zeros too (the "
                        "JSON forms always have them)",
                        &Arguments::allFields};
const Option kJournalSize{"--journal-size", "how many of the latest calls the journal keeps",
                          &Arguments::journalLimit, kShowsDefault | kNonNegative};
const Option kSeed{"--seed",
                   "the seed of the rules' probability draws: the same seed answers the same "
                   "matches",
                   &Arguments::seed, kShowsDefault | kNonNegative};

ServeOptions serveOptions(const Arguments& given) {
    return ServeOptions{given.name,
                        given.store,
                        given.scenarios,
                        given.journalLimit,
                        static_cast<int>(given.readyFd),
                        static_cast<uint64_t>(given.seed)};
}

// CLI11's own check takes nan and inf, and its conversion clamps an integer past its type's
// range to the largest value: a --count of 2^63 would verify 2^63 - 1 calls.
template <typename Value>
CLI::Validator nonNegative() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if constexpr (std::is_floating_point_v<Value>) {
                char* end = nullptr;
                const double value = std::strtod(text.c_str(), &end);
                if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < 0) {
                    return "expected a finite number of 0 or more, not " + text;
                }
            } else {
                Value value{};
                const auto [end, error] =
                    std::from_chars(text.data(), text.data() + text.size(), value);
                if (error == std::errc::result_out_of_range) {
                    return text + " is past the largest value it takes, " +
                           std::to_string(std::numeric_limits<Value>::max());
                }
                if (error != std::errc() || end != text.data() + text.size() || value < 0) {
                    return "expected a whole number of 0 or more, not " + text;
                }
            }
            return std::string();
        },
        "NUMBER >= 0");
}

// A ctl command sends its request to the service named, within the --timeout.
int control(const Invocation& invocation, Json request, bool fromInput = false) {
    return controlCommand(
        invocation.report,
        ControlRequest{invocation.given.name, invocation.given.timeout, std::move(request),
                       fromInput, invocation.given.allFields});
}

std::map<const CLI::Option*, const Option*>& definitions() {
    static std::map<const CLI::Option*, const Option*> byOption;
    return byOption;
}

void addOption(CLI::App& command, const Option& option, Arguments& into) {
    CLI::Option* added = std::visit(
        [&](auto member) -> CLI::Option* {
            using Value = std::remove_reference_t<decltype(into.*member)>;
            if constexpr (std::is_same_v<Value, bool>) {
                return command.add_flag(option.names, into.*member, option.help);
            } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
                return command.add_option(option.names, into.*member, option.help)
                    ->allow_extra_args(false);
            } else {
                return command.add_option(option.names, into.*member, option.help);
            }
        },
        option.target);
    if ((option.traits & kRequired) != 0) added->required();
    if ((option.traits & kNonNegative) != 0) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(into.*member)>;
                if constexpr (std::is_arithmetic_v<Value> && !std::is_same_v<Value, bool>) {
                    added->check(nonNegative<Value>());
                }
            },
            option.target);
    }
    if ((option.traits & kShowsDefault) != 0) added->capture_default_str();
    if (!option.choices.empty()) added->check(CLI::IsMember(option.choices));
    if (option.excludes != nullptr) added->excludes(command.get_option(option.excludes));
    if (option.environment != nullptr) added->envname(option.environment);
    definitions()[added] = &option;
}

// Each command's help ends with what applies to it: the values it takes, and for the commands
// that take the interface's values, how they are written, the JSON output and the exit statuses.
std::string footerOf(const Subcommand& command) {
    const std::string name = command.name;
    std::string footer;
    if (command.values != nullptr) footer = std::string("ARG...: ") + command.values + ".\n\n";
    if (name == "call" || name == "batch") footer += std::string(kProgramFooter) + "\n\n";
    if (name == "serve" || name == "run") {
        footer += "Scenario files: man zqfactory-scenario.\n";
    }
    return footer + "Every command, option and exit status: man zqfactory.";
}

// A group's options may follow its inner commands (`ctl stub list --name x`): from a group
// with options down, each command hands the options it does not know to the one it is in.
CLI::App* addCommand(CLI::App& parent, const Subcommand& command, Arguments& into,
                     bool inGroupWithOptions) {
    CLI::App* added = parent.add_subcommand(command.name, command.description);
    for (const Option& option : command.options) addOption(*added, option, into);
    const bool fallsThrough =
        inGroupWithOptions || (!command.inner.empty() && !command.options.empty());
    if (fallsThrough) added->fallthrough();
    if (command.run == nullptr) added->require_subcommand(1);
    for (const Subcommand& inner : command.inner) addCommand(*added, inner, into, fallsThrough);
    if (command.values != nullptr) {
        // The values are taken as CLI11's extras: its own list handling would read "[SN-1]" as
        // a list and send "SN-1".
        added->allow_extras();
    }
    added->footer(footerOf(command));
    if (std::string(command.name) == "manpage") added->group("");  // for the build only
    return added;
}

const std::vector<Subcommand>& table() {
    static const std::vector<Subcommand> commands = {
        {"serve",
         "run the simulated factory service until SIGINT or SIGTERM; it prints \"zqfactory: "
         "serving 'NAME' ...\" once it answers calls",
         {kName,
          kStore,
          kScenario,
          kJournalSize,
          kSeed,
          {"--ready-fd",
           "once it answers calls, write the service name and a newline to this open descriptor "
           "and close it (closed unwritten when it cannot serve)",
           &Arguments::readyFd, kNonNegative}},
         [](const Invocation& in) { return serveCommand(serveOptions(in.given)); }},
        {"run",
         "run COMMAND against a private simulator: its own runtime folder and store, removed "
         "afterwards; exits with COMMAND's status",
         {kName,
          kStore,
          kScenario,
          kJournalSize,
          kSeed,
          {"--runtime-folder",
           "serve in this runtime folder (default: a new one, removed afterwards)",
           &Arguments::runtimeFolder, kNamesFile},
          {"--start-timeout", "seconds the service may take to start; 0 waits without limit",
           &Arguments::startTimeout, kNonNegative | kShowsDefault}},
         [](const Invocation& in) {
             RunOptions options{serveOptions(in.given), in.given.runtimeFolder,
                                in.given.startTimeout};
             return runCommand(options, in.values);
         },
         {},
         "the command and its arguments, after --; it finds the service with no option "
         "(BINDER_HOST_RUNTIME_DIR and ZQFACTORY_INSTANCE are set for it)"},
        {"wait",
         "wait until a service answers (for a script that started serve itself)",
         {kName,
          kJson,
          {"--timeout", "seconds to wait; 0 waits without limit", &Arguments::timeout,
           kNonNegative | kShowsDefault}},
         [](const Invocation& in) {
             return waitCommand(in.report, in.given.name, in.given.timeout);
         }},
        {"monitor",
         "print each call a running simulator answers, as it happens, until interrupted",
         {kName,
          {"--json", "print each call as its journal entry: a stream of JSON documents, one a line",
           &Arguments::json},
          kAllFields,
          {"--match", "only the calls of this method (may be given more than once)",
           &Arguments::matchMethods, kNamesMethod},
          {"--timeout",
           "stop after this many seconds (exit 0; 4 when the service did not take the monitor "
           "by then); 0 watches until interrupted",
           &Arguments::monitorTimeout, kNonNegative | kShowsDefault}},
         [](const Invocation& in) {
             return monitorCommand(in.report,
                                   MonitorOptions{in.given.name, in.given.matchMethods,
                                                  in.given.monitorTimeout, in.given.allFields});
         }},
        {"record",
         "serve NAME by forwarding every call to the service UPSTREAM, and write a scenario that "
         "answers the same calls the same way when it stops (SIGINT, SIGTERM or SIGHUP)",
         {kName,
          {"--upstream", "the service that answers: its instance name, or the whole name",
           &Arguments::upstream, kRequired},
          {"--out", "the scenario file to write (serve --scenario FILE replays it)",
           &Arguments::out, kRequired | kNamesFile},
          {"--ready-fd",
           "once it answers calls, write the service name and a newline to this open descriptor "
           "and close it",
           &Arguments::readyFd, kNonNegative}},
         [](const Invocation& in) {
             return recordCommand(RecordOptions{in.given.name, in.given.upstream, in.given.out,
                                                static_cast<int>(in.given.readyFd)});
         }},
        {"ctl",
         "control a running simulator: its scenario rules, its journal of calls, verify, reset",
         {kName, kJson, kCallTimeout},
         nullptr,
         {{"stub",
           "the scenario rules in place",
           {},
           nullptr,
           {{"add",
             "add rules after those in place of the same priority",
             {{"RULES", "a scenario file, the rules as JSON, or - to read them from stdin",
               &Arguments::rules, kRequired | kNamesFile},
              {"--priority",
               "the priority of the rules that give none: 1 is tried first, the file's rules "
               "are 5 unless they say",
               &Arguments::priority, kNonNegative}},
             [](const Invocation& in) {
                 Json request;
                 bool fromInput = false;
                 std::string error;
                 if (!stubAddRequest(in.given.rules, &request, &fromInput, &error)) {
                     return in.report.fail(usageFailure(in.command + ": " + error));
                 }
                 if (in.given.priority >= 0) request["priority"] = in.given.priority;
                 return control(in, std::move(request), fromInput);
             }},
            {"list",
             "the rules, in matching order, and the state of each scenario",
             {},
             [](const Invocation& in) { return control(in, stubListRequest()); }},
            {"clear",
             "remove one rule, or every rule",
             {{"ID", "the rule's id (see: zqfactory ctl stub list)", &Arguments::ruleId}},
             [](const Invocation& in) { return control(in, stubClearRequest(in.given.ruleId)); }}}},
          {"journal",
           "the calls received, oldest first",
           {{"--method", "only the calls of this method", &Arguments::onlyMethod, kNamesMethod},
            {"--since",
             "only the calls after this sequence number, or from this time on: as the journal "
             "prints it (08:56:57.743, UTC, the latest such time), or dated "
             "(2026-12-25T12:00:00Z)",
             &Arguments::since},
            kAllFields},
           [](const Invocation& in) {
               Json request;
               std::string error;
               if (!journalRequest(in.given.onlyMethod, in.given.since, &request, &error)) {
                   return in.report.fail(usageFailure(in.command + " --since: " + error));
               }
               return control(in, std::move(request));
           },
           {{"clear",
             "forget the calls received",
             {},
             [](const Invocation& in) { return control(in, journalClearRequest()); }}}},
          {"verify",
           "exit 0 when the journal holds the calls described, 6 with what it holds instead",
           {{"METHOD", "the method", &Arguments::method, kRequired | kNamesMethod},
            {"--args",
             "the arguments to match, as JSON keyed by parameter name (values or operators, as "
             "in a scenario rule)",
             &Arguments::verifyArgs},
            {"--count", "exactly this many calls", &Arguments::count, kNonNegative},
            {"--at-least", "at least this many calls (the default: 1)", &Arguments::atLeast,
             kNonNegative, "--count"}},
           [](const Invocation& in) {
               Json request;
               std::string error;
               const ExpectedCalls expected{in.given.method, in.given.verifyArgs, in.given.count,
                                            in.given.atLeast};
               if (!verifyRequest(expected, &request, &error)) {
                   return in.report.fail(usageFailure(in.command + " --args: " + error));
               }
               return control(in, std::move(request));
           }},
          {"reset",
           "every rule's match count back to 0 and every scenario back to \"Started\", "
           "without a restart (the rules, the journal and held calls stay)",
           {},
           [](const Invocation& in) { return control(in, resetRequest()); }}}},
        {"call",
         "call one method of a running service",
         {kName,
          kJson,
          kCallTimeout,
          {"-d,--data",
           "the arguments as a JSON object keyed by parameter name, or @FILE / @- to read it "
           "from a file or standard input",
           &Arguments::data, kNamesFile},
          {"METHOD", "the method (see: zqfactory methods)", &Arguments::method, kNamesMethod}},
         [](const Invocation& in) {
             CallRequest request{in.given.name, in.given.timeout, {}, in.given.data};
             if (!in.given.method.empty()) request.words.push_back(in.given.method);
             request.words.insert(request.words.end(), in.values.begin(), in.values.end());
             return callCommand(in.report, request);
         },
         {},
         "the method's arguments, in order (see: zqfactory describe METHOD)"},
        {"batch",
         "call many methods over one connection: one JSON request a line on standard input "
         "({\"method\": \"...\", \"args\": {...}}), one JSON result a line on standard output",
         {kName,
          {"--timeout", "seconds to wait for each answer; 0 waits without limit",
           &Arguments::timeout, kNonNegative | kShowsDefault},
          {"--stop-on-error", "stop at the first call that fails", &Arguments::stopOnError}},
         [](const Invocation& in) {
             return batchCommand(in.report, in.given.name, in.given.timeout, in.given.stopOnError);
         },
         {},
         nullptr,
         true},
        {"check",
         "run the numbered conformance and robustness checks against a running service (any "
         "implementation of the interface) and print each verdict and a summary; exits 0 when "
         "no check failed",
         {kName,
          {"--json", "one JSON line per check, then a summary line", &Arguments::json},
          {"--timeout", "seconds to wait for each answer; 0 waits without limit",
           &Arguments::timeout, kNonNegative | kShowsDefault},
          {"--only",
           "run only this group: identity, contract, robustness, fuzz, concurrency, warnings "
           "(may be given more than once, or as a comma-separated list)",
           &Arguments::checkGroups},
          {"--fuzz", "send generated hostile requests for this many seconds",
           &Arguments::fuzzSeconds, kNonNegative},
          {"--seed", "the generator's seed, to repeat a run (default: from the clock)",
           &Arguments::checkSeed, kNonNegative},
          {"--allow-writes",
           "also call the methods that change the device (erase, write, lock, test runs); "
           "without it they are listed as skipped",
           &Arguments::allowWrites},
          {"--replay", "send again only the request a --fuzz run saved in FILE", &Arguments::replay,
           kNamesFile}},
         [](const Invocation& in) {
             const Arguments& given = in.given;
             return checkCommand(
                 in.report,
                 CheckRequest{given.name, given.timeout, given.json, given.checkGroups,
                              given.fuzzSeconds, given.checkSeed, given.allowWrites, given.replay});
         }},
        {"methods",
         "list the methods: code, parameters, result",
         {kJson},
         [](const Invocation& in) { return methodsCommand(in.report); }},
        {"describe",
         "a method's code, parameters and result, or a record's fields",
         {kJson,
          {"NAME", "a method or record name", &Arguments::method,
           kRequired | kNamesMethodOrRecord}},
         [](const Invocation& in) { return describeCommand(in.report, in.given.method); }},
        {"version",
         "the service's interface version and hash",
         {kName, kJson, kCallTimeout},
         [](const Invocation& in) {
             return versionCommand(in.report, in.given.name, in.given.timeout);
         }},
        {"dump",
         "the service's dump",
         {kName, kJson, kCallTimeout},
         [](const Invocation& in) {
             return dumpCommand(in.report, in.given.name, in.given.timeout, in.values);
         },
         {},
         "arguments for the service's dump"},
        {"list",
         "the services that answer in the runtime folder",
         {kJson,
          {"--timeout", "seconds to wait for the services to answer; 0 waits without limit",
           &Arguments::listTimeout, kNonNegative | kShowsDefault}},
         [](const Invocation& in) { return listCommand(in.report, in.given.listTimeout); }},
        {"store",
         "the simulator's store as JSON, while no service uses it",
         {},
         nullptr,
         {{"export",
           "print the store's whole state as JSON",
           {kStore, kName},
           [](const Invocation& in) {
               return storeExportCommand(storePathOrDefault(in.given.store, in.given.name));
           }},
          {"import",
           "load an export into a new store (FILE, or - for standard input)",
           {kStore,
            kName,
            {"--force", "replace the state of an existing store", &Arguments::force},
            {"FILE", "the export to load; - for standard input", &Arguments::importSource,
             kRequired | kNamesFile}},
           [](const Invocation& in) {
               return storeImportCommand(storePathOrDefault(in.given.store, in.given.name),
                                         in.given.importSource, in.given.force);
           }}}},
        {"completion",
         "print a shell completion script (bash)",
         {{"SHELL", "the shell", &Arguments::shell, kRequired, nullptr, {"bash"}}},
         [](const Invocation&) {
             CLI::App every;
             Arguments unused;
             setUpEveryCommand(every, unused);
             std::fputs(bashCompletion(every).c_str(), stdout);
             return kExitOk;
         }},
        {"manpage",
         "print the manual page zqfactory(1), written from these commands",
         {},
         [](const Invocation&) {
             CLI::App every;
             Arguments unused;
             setUpEveryCommand(every, unused);
             std::fputs(manPage(every, std::string("zqfactory ") + ZQFACTORY_TOOL_VERSION).c_str(),
                        stdout);
             return kExitOk;
         }},
    };
    return commands;
}

}  // namespace

CLI::App* addSubcommand(CLI::App& parent, const Subcommand& command, Arguments& into) {
    return addCommand(parent, command, into, false);
}

void setUpProgram(CLI::App& app) {
    app.name("zqfactory");
    app.description(kProgramDescription);
    app.set_version_flag("--version", programVersion());
    app.set_help_all_flag("--help-all", "print the help of every command");
    app.footer(std::string(kProgramFooter) +
               "\n\nEvery command, option and exit status: man zqfactory; scenario files: man "
               "zqfactory-scenario.");
    app.require_subcommand(1);
}

const std::vector<Subcommand>& subcommands() { return table(); }

const Option* definitionOf(const CLI::Option* option) {
    const auto found = definitions().find(option);
    return found == definitions().end() ? nullptr : found->second;
}

void setUpEveryCommand(CLI::App& app, Arguments& into) {
    setUpProgram(app);
    for (const Subcommand& command : table()) addSubcommand(app, command, into);
}

const Subcommand* findSubcommand(const std::vector<Subcommand>& among, const std::string& name) {
    for (const Subcommand& command : among) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

}  // namespace zqfactory
