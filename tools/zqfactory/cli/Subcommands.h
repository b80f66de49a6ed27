// The tool's commands as data: each command's name, description, options, inner commands and
// what it runs, in the order `--help` lists them. The command line is set up from this table,
// and the help, the man page and the completion script describe what it holds.
// (The methods of the interface, as `call` reaches them, are values/MethodCommands.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/Client.h"
#include "cli/Report.h"
#include "control/CallJournal.h"

namespace zqfactory {

// Every option's value, as parsed; each starts at its default.
struct Arguments {
    std::string name = "default";
    bool json = false;
    bool allFields = false;
    double timeout = kDefaultCallTimeoutSeconds;
    double listTimeout = kDefaultListTimeoutSeconds;
    std::string store;
    std::vector<std::string> scenarios;
    size_t journalLimit = CallJournal::kDefaultLimit;
    std::string method;  // METHOD of call and ctl verify, NAME of describe
    std::string data;
    bool stopOnError = false;
    std::string rules;
    std::string ruleId;
    std::string onlyMethod;
    std::string since;
    std::string verifyArgs;
    int64_t count = -1;
    int64_t atLeast = -1;
    std::string importSource;
    bool force = false;
    std::string shell;
    int64_t readyFd = -1;
    std::string runtimeFolder;
    double startTimeout = kDefaultCallTimeoutSeconds;
    int64_t seed = 0;
    int64_t priority = -1;  // unset
    std::vector<std::string> matchMethods;
    double monitorTimeout = 0;
    std::string upstream;
    std::string out;
    // check
    std::vector<std::string> checkGroups;
    double fuzzSeconds = 0;
    int64_t checkSeed = -1;  // from the clock
    bool allowWrites = false;
    std::string replay;
};

// Option traits, or-ed together.
enum OptionTrait : unsigned {
    kRequired = 1U << 0U,
    kShowsDefault = 1U << 1U,
    // A finite number of 0 or more that fits the value's type (not clamped to it).
    kNonNegative = 1U << 2U,
    // What the value names, for completion.
    kNamesFile = 1U << 3U,
    kNamesMethod = 1U << 4U,
    kNamesMethodOrRecord = 1U << 5U,
    kNamesService = 1U << 6U,
};

struct Option {
    // As CLI11 takes them: "-n,--name", or a positional's "METHOD".
    const char* names;
    const char* help;
    // Where the value goes; a bool is a flag, a list takes one value each time it is given.
    std::variant<std::string Arguments::*, bool Arguments::*, double Arguments::*,
                 int64_t Arguments::*, size_t Arguments::*, std::vector<std::string> Arguments::*>
        target;
    unsigned traits = 0;
    // The option this one cannot be given with.
    const char* excludes = nullptr;
    // The only values it takes, when there is such a list.
    std::vector<std::string> choices = {};
    // The variable that gives the value when the command line does not.
    const char* environment = nullptr;

    bool takesValue() const { return !std::holds_alternative<bool Arguments::*>(target); }
    bool positional() const { return names[0] != '-'; }
};

// What a command is run with.
struct Invocation {
    const Report& report;
    // The command as given, inner commands included: "ctl stub add".
    const std::string& command;
    const Arguments& given;
    // The words after the options, then every word after "--"; only a command that takes
    // values has any.
    std::vector<std::string> values;
};

struct Subcommand {
    const char* name;
    const char* description;
    std::vector<Option> options;
    // Null for a group, which runs one of its inner commands.
    int (*run)(const Invocation&) = nullptr;
    std::vector<Subcommand> inner = {};
    // What the words after the options are (ARG...); null when the command takes none.
    const char* values = nullptr;
    // It writes JSON whether or not --json is given, usage errors included.
    bool alwaysJson = false;
};

// The program's own help: what it is, and what its commands share.
extern const char* const kProgramDescription;
extern const char* const kProgramFooter;
// Names the program, with its description, footer, --version and --help-all.
void setUpProgram(CLI::App& app);

// The top-level commands, each with its inner ones.
const std::vector<Subcommand>& subcommands();
// The command of that name among these, or null.
const Subcommand* findSubcommand(const std::vector<Subcommand>& among, const std::string& name);

// Sets the command up in CLI11 under the parent, its inner commands included, its options
// parsed into `into`.
CLI::App* addSubcommand(CLI::App& parent, const Subcommand& command, Arguments& into);

// The table's entry an option set up by addSubcommand came from, or null (--help, --version):
// what completion and the man page know of it beyond what CLI11 keeps.
const Option* definitionOf(const CLI::Option* option);

// A program with every command set up, for completion and the man page.
void setUpEveryCommand(CLI::App& app, Arguments& into);

}  // namespace zqfactory
