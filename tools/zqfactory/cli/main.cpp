// zqfactory: a simulated factory service, and a client that calls any method of a running one.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/Report.h"
#include "cli/Subcommands.h"
#include "values/ClosestNames.h"
#include "values/LosslessText.h"

namespace zqfactory {
namespace {

// Under --json even a command line that cannot be parsed is answered in JSON, so the flag is
// looked for before parsing.
bool wantsJson(const Subcommand* named, const std::vector<std::string>& args) {
    if (named != nullptr && named->alwaysJson) return true;
    return std::find(args.begin(), args.end(), "--json") != args.end();
}

std::vector<std::string> namesOf(const std::vector<Subcommand>& commands) {
    std::vector<std::string> names;
    names.reserve(commands.size());
    for (const Subcommand& command : commands) names.emplace_back(command.name);
    return names;
}

// The whole command line: parse, then run the one command it names.
int run(int argc, char** argv) {
    CLI::App app;
    setUpProgram(app);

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
    // command would cost each start more than its call takes. Help for all and a command line
    // that does not start with a known command get them all.
    const std::vector<Subcommand>& commands = subcommands();
    const Subcommand* named = args.empty() ? nullptr : findSubcommand(commands, args[0]);
    const bool everyCommand =
        named == nullptr || std::find(args.begin(), args.end(), "--help-all") != args.end();
    Arguments given;
    for (const Subcommand& command : commands) {
        if (everyCommand || &command == named) addSubcommand(app, command, given);
    }

    const Report report(wantsJson(named, args));
    if (args.empty()) {
        std::fputs(app.help().c_str(), stderr);
        return kExitUsage;
    }
    if (args[0][0] != '-' && named == nullptr) {
        const std::vector<std::string> names = namesOf(commands);
        return report.fail(usageFailure("no command " + readable(args[0]) +
                                        suggestion(args[0], names) + " (see: zqfactory --help)"));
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

    // The command to run is the innermost one given: `ctl stub add`, `store export`.
    const CLI::App* parsed = &app;
    const std::vector<Subcommand>* among = &commands;
    const Subcommand* chosen = nullptr;
    std::string path;
    while (!parsed->get_subcommands().empty() && among != nullptr) {
        parsed = parsed->get_subcommands().front();
        chosen = findSubcommand(*among, parsed->get_name());
        among = chosen != nullptr ? &chosen->inner : nullptr;
        path += (path.empty() ? "" : " ") + parsed->get_name();
    }
    if (chosen == nullptr || chosen->run == nullptr) return kExitUsage;
    if (sawEnd && chosen->values == nullptr) {
        return report.fail(usageFailure(path + " takes no values after --"));
    }

    // The extras are the values after the options; an unknown option lands there too. As CLI11
    // itself does, a dash and a digit start a number, not an option.
    Invocation invocation{report, path, given, parsed->remaining()};
    for (const std::string& word : invocation.values) {
        if (word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9')) {
            return report.fail(usageFailure(path + " has no option " + readable(word) +
                                            " (to send it as a value, put it after --)"),
                               Json::object(), "(see: zqfactory " + path + " --help)");
        }
    }
    invocation.values.insert(invocation.values.end(), literal.begin(), literal.end());
    return chosen->run(invocation);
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
