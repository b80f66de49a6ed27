/*
 * Generates the bash completion script from the tree of CLI commands. A recursive walk fills
 * tables keyed by command path with subcommands, flags, options that take a value and the kinds of
 * those values; each table is then written out as a bash associative array, followed by fixed
 * shell functions that look things up in them. The kind words, the path format and the option keys
 * are a contract between the C++ and the shell text, so a change on one side needs the matching
 * change on the other.
 */
#include "cli/Completion.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli/Subcommands.h"
#include "values/MethodCommands.h"

namespace zqfactory {
namespace {

// Puts single spaces between the words, which is how the shell functions split the lists again; a
// word must therefore hold no space itself.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// CLI11 gives the names without dashes, so they are put back here: "name" becomes "--name" and "n"
// becomes "-n".
std::vector<std::string> namesOf(const CLI::Option& option) {
    std::vector<std::string> names;
    for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option.get_snames()) names.push_back("-" + name);
    return names;
}

// What a value names, as the script completes it: file, service, method, method-or-record, a
// list of words (choice:a,b), or - for anything.
std::string kindOf(const CLI::Option& option) {
    const Option* definition = definitionOf(&option);
    if (definition == nullptr) return "-";
    // Fixed choices win over the traits below.
    if (!definition->choices.empty()) {
        std::string words;
        for (const std::string& choice : definition->choices) {
            words += (words.empty() ? "" : ",") + choice;
        }
        // The words are joined by commas because a kind must stay one word inside the
        // space-separated list of positionals. The script turns "choice:a,b" back into "a b".
        return "choice:" + words;
    }
    // The first trait that matches decides, so the order counts for an option that has more than
    // one.
    if ((definition->traits & kNamesFile) != 0) return "file";
    if ((definition->traits & kNamesService) != 0) return "service";
    if ((definition->traits & kNamesMethod) != 0) return "method";
    if ((definition->traits & kNamesMethodOrRecord) != 0) return "method-or-record";
    return "-";
}

// The script's tables, keyed by command path ("zqfactory ctl stub").
struct Tables {
    // Has an entry only for commands with visible subcommands; the script takes a missing entry to
    // mean that no subcommand can follow.
    std::map<std::string, std::string> commands;
    std::map<std::string, std::string> flags;
    std::map<std::string, std::string> valued;
    // One kind for each positional, in order, so the script can pick by how many values were
    // already given.
    std::map<std::string, std::string> positionals;
    std::map<std::string, std::string> optionKinds;  // "PATH OPTION" -> kind
};

// What a command passes down to its subcommands. It is handed over by value, so the options one
// subcommand adds do not show up in its siblings.
struct Inherited {
    std::vector<std::string> flags;
    std::vector<std::string> valued;
    std::map<std::string, std::string> kinds;
};

// Adds the command's own options to those it was handed, writes its table entries, then does the
// same for each visible subcommand under a longer path.
void walk(const CLI::App& app, const std::string& path, Inherited known, Tables* tables) {
    std::vector<std::string> positionals;
    for (const CLI::Option* option : app.get_options()) {
        // Positionals belong to this command alone and are never passed down.
        if (option->get_positional()) {
            positionals.push_back(kindOf(*option));
            continue;
        }
        const bool takesValue = option->get_expected_max() != 0;  // a flag expects none
        for (const std::string& name : namesOf(*option)) {
            // --help and --help-all are every command's own as well as its group's.
            if (std::find(known.flags.begin(), known.flags.end(), name) != known.flags.end() ||
                known.kinds.count(name) != 0) {
                continue;
            }
            if (takesValue) {
                known.valued.push_back(name);
                known.kinds[name] = kindOf(*option);
            } else {
                known.flags.push_back(name);
            }
        }
    }
    // Written after the loop, so the lists hold the inherited names as well as the command's own.
    tables->flags[path] = joined(known.flags);
    tables->valued[path] = joined(known.valued);
    for (const auto& [name, kind] : known.kinds) {
        // The script falls back to "-" for a key it does not find, so such entries are not needed.
        if (kind == "-") continue;
        std::string key = path;
        key += ' ';
        key += name;
        tables->optionKinds[key] = kind;
    }
    if (!positionals.empty()) tables->positionals[path] = joined(positionals);

    std::vector<std::string> inner;
    // The empty filter asks CLI11 for all defined subcommands; without an argument it would give
    // those parsed from the command line.
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_group().empty()) continue;  // hidden
        inner.push_back(sub->get_name());
        // An inner command takes its group's options only when it passes them up to it.
        walk(*sub, path + " " + sub->get_name(), sub->get_fallthrough() ? known : Inherited{},
             tables);
    }
    if (!inner.empty()) tables->commands[path] = joined(inner);
}

// -g makes the array global even when the script is sourced inside a function. Keys and values go
// between double quotes unchanged, so they must not hold characters that bash treats specially
// there.
std::string table(const char* variable, const std::map<std::string, std::string>& entries) {
    std::string out = "declare -gA " + std::string(variable) + "=(\n";
    for (const auto& [key, value] : entries) {
        out += "    [\"";
        out += key;
        out += "\"]=\"";
        out += value;
        out += "\"\n";
    }
    return out + ")\n";
}

// The part of the script that reads the tables; the tables themselves come from the commands.
const char* const kCompletionFunction = R"(
# Completes the value of a given kind.
_zqfactory_value() {
    local kind=$1 cur=$2 program=$3
    # A value read from a file: @FILE, @- for standard input.
    if [[ "$cur" == @* ]] && [[ "$kind" == file || "$kind" == - ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "${cur#@}"))
        COMPREPLY=("${COMPREPLY[@]/#/@}")
        return
    fi
    case "$kind" in
        file)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur")) ;;
        service)
            # The services that answer in the runtime folder, as `zqfactory list` finds them.
            local names
            names=$("$program" list --json --timeout 1 2>/dev/null |
                grep -o '"name":"[^"]*"' | sed 's/^"name":"//; s/"$//')
            COMPREPLY=($(compgen -W "$names" -- "$cur")) ;;
        method) COMPREPLY=($(compgen -W "$_zqfactory_methods" -- "$cur")) ;;
        method-or-record)
            COMPREPLY=($(compgen -W "$_zqfactory_methods $_zqfactory_records" -- "$cur")) ;;
        choice:*)
            local words=${kind#choice:}
            COMPREPLY=($(compgen -W "${words//,/ }" -- "$cur")) ;;
    esac
}

_zqfactory() {
    local cur=${COMP_WORDS[COMP_CWORD]} program=${COMP_WORDS[0]}
    local path=zqfactory word i nth=0 valueOf="" literal=0
    COMPREPLY=()
    # The command path so far, and how many of its values (positionals) are given.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [ "$literal" = 1 ]; then ((nth++)); continue; fi
        case "$word" in
            --) literal=1; continue ;;
            --*=*) continue ;;
            -?*)
                if [[ " ${_zqfactory_valued[$path]} " == *" $word "* ]]; then
                    if ((i + 1 == COMP_CWORD)); then valueOf=$word; fi
                    ((i++))
                fi
                continue ;;
        esac
        if [ "$nth" = 0 ] && [[ " ${_zqfactory_commands[$path]} " == *" $word "* ]]; then
            path="$path $word"
            continue
        fi
        ((nth++))
    done
    if [ -n "$valueOf" ]; then
        _zqfactory_value "${_zqfactory_option_kinds[$path $valueOf]:--}" "$cur" "$program"
        return
    fi
    if [ "$literal" = 0 ] && [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "${_zqfactory_flags[$path]} ${_zqfactory_valued[$path]}" -- "$cur"))
        return
    fi
    if [ "$nth" = 0 ] && [ -n "${_zqfactory_commands[$path]}" ]; then
        COMPREPLY=($(compgen -W "${_zqfactory_commands[$path]}" -- "$cur"))
        return
    fi
    local kinds=(${_zqfactory_positionals[$path]})
    _zqfactory_value "${kinds[$nth]:--}" "$cur" "$program"
}
complete -F _zqfactory zqfactory
)";

}  // namespace

// Walks from the same root path, "zqfactory", that the shell function starts with; the two have to
// agree for any lookup to succeed.
std::string bashCompletion(const CLI::App& app) {
    Tables tables;
    walk(app, "zqfactory", Inherited{}, &tables);
    std::string script =
        "# bash completion for zqfactory. Generated by: zqfactory completion bash\n";
    script += "_zqfactory_methods=\"" + joined(methodCommandNames()) + "\"\n";
    script += "_zqfactory_records=\"" + joined(recordNames()) + "\"\n";
    script += table("_zqfactory_commands", tables.commands);
    script += table("_zqfactory_flags", tables.flags);
    script += table("_zqfactory_valued", tables.valued);
    script += table("_zqfactory_positionals", tables.positionals);
    script += table("_zqfactory_option_kinds", tables.optionKinds);
    script += kCompletionFunction;
    return script;
}

}  // namespace zqfactory
