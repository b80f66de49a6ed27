#include "cli/ManPage.h"

#include <sstream>
#include <vector>

#include "cli/Subcommands.h"

namespace zqfactory {
namespace {

// Text as troff reads it: backslashes written out, a dash a minus (so that options paste), and
// no line that starts as a request would.
std::string escaped(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

std::string bold(const std::string& text) { return "\\fB" + escaped(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + escaped(text) + "\\fR"; }

// What the value is, as the synopsis names it: FILE, METHOD, NAME, or CLI11's kind.
std::string valueName(const CLI::Option& option) {
    if (const Option* definition = definitionOf(&option)) {
        if ((definition->traits & kNamesFile) != 0) return "FILE";
        if ((definition->traits & kNamesMethod) != 0) return "METHOD";
        if ((definition->traits & kNamesMethodOrRecord) != 0) return "NAME";
        if ((definition->traits & kNamesService) != 0) return "NAME";
        if (!definition->choices.empty()) {
            std::string words;
            for (const std::string& choice : definition->choices) {
                words += (words.empty() ? "" : "|") + choice;
            }
            return words;
        }
    }
    const std::string type = option.get_type_name();
    const std::string kind = type.substr(0, type.find(':'));
    if (kind == "FLOAT") return "SECONDS";
    if (kind == "INT" || kind == "UINT") return "N";
    return kind.empty() ? "VALUE" : kind;
}

std::string optionHeading(const CLI::Option& option) {
    std::string heading;
    for (const std::string& name : option.get_snames()) {
        heading += (heading.empty() ? "" : ", ") + bold("-" + name);
    }
    for (const std::string& name : option.get_lnames()) {
        heading += (heading.empty() ? "" : ", ") + bold("--" + name);
    }
    if (option.get_expected_max() != 0) heading += " " + italic(valueName(option));
    return heading;
}

std::string optionText(const CLI::Option& option) {
    std::string text = option.get_description();
    std::vector<std::string> notes;
    if (option.get_required()) notes.emplace_back("required");
    if (!option.get_default_str().empty()) notes.push_back("default: " + option.get_default_str());
    if (!option.get_envname().empty()) notes.push_back("else $" + option.get_envname());
    for (const CLI::Option* other : option.get_excludes()) {
        notes.push_back("not with " + other->get_name());
    }
    std::string joined;
    for (const std::string& note : notes) joined += (joined.empty() ? "" : "; ") + note;
    if (!joined.empty()) text += " (" + joined + ")";
    return escaped(text);
}

bool hidden(const CLI::App& app) { return app.get_group().empty(); }

void describeCommand(const CLI::App& app, const std::string& path, std::ostringstream& page) {
    std::string synopsis = bold(path);
    std::vector<const CLI::Option*> positionals;
    std::vector<const CLI::Option*> options;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) {
            positionals.push_back(option);
        } else if (option->get_name() != "--help" && option->get_name() != "--help-all") {
            options.push_back(option);
        }
    }
    if (!options.empty()) synopsis += " [" + italic("OPTIONS") + "]";
    const std::vector<const CLI::App*> inner = app.get_subcommands({});
    if (!inner.empty()) synopsis += " " + italic("COMMAND");
    for (const CLI::Option* positional : positionals) {
        const std::string name = italic(positional->get_name());
        synopsis += " " + (positional->get_required() ? name : "[" + name + "]");
    }
    if (app.get_allow_extras()) synopsis += " [" + italic("ARG") + "...]";

    page << ".SS \"" << synopsis << "\"\n" << escaped(app.get_description()) << "\n";
    const std::string footer = app.get_footer();
    // The values a command takes after its options; a footer of the program's own is below.
    if (footer.rfind("ARG...:", 0) == 0) {
        page << ".PP\n" << escaped(footer.substr(0, footer.find('\n'))) << "\n";
    }
    for (const CLI::Option* option : positionals) {
        page << ".TP\n" << italic(option->get_name()) << "\n" << optionText(*option) << "\n";
    }
    for (const CLI::Option* option : options) {
        page << ".TP\n" << optionHeading(*option) << "\n" << optionText(*option) << "\n";
    }
    for (const CLI::App* sub : inner) {
        if (!hidden(*sub)) describeCommand(*sub, path + " " + sub->get_name(), page);
    }
}

// The program's footer, a paragraph a section: values, JSON output, exit status.
void footerSections(const std::string& footer, std::ostringstream& page) {
    std::string rest = footer;
    while (!rest.empty()) {
        const size_t end = rest.find("\n\n");
        std::string paragraph = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 2);
        for (char& c : paragraph) {
            if (c == '\n') c = ' ';
        }
        std::string title;
        if (paragraph.rfind("Values:", 0) == 0) {
            title = "VALUES";
        } else if (paragraph.rfind("Under --json", 0) == 0) {
            title = "JSON OUTPUT";
        } else if (paragraph.rfind("Exit status:", 0) == 0) {
            title = "EXIT STATUS";
        } else {
            continue;  // the pointer to this page
        }
        page << ".SH \"" << title << "\"\n" << escaped(paragraph) << "\n";
    }
}

}  // namespace

std::string manPage(const CLI::App& app, const std::string& version) {
    std::ostringstream page;
    page << ".\\\" Written by zqfactory manpage from the commands it has.\n"
         << ".TH ZQFACTORY 1 \"\" \"" << escaped(version) << "\" \"User Commands\"\n"
         << ".SH NAME\nzqfactory \\- call and simulate the vendor factory\\-hardware service\n"
         << ".SH SYNOPSIS\n"
         << bold("zqfactory") << " " << italic("COMMAND") << " [" << italic("OPTIONS") << "] ["
         << italic("ARG") << "...]\n.br\n"
         << bold("zqfactory") << " " << bold("--help") << " | " << bold("--help-all") << " | "
         << bold("--version") << "\n"
         << ".SH DESCRIPTION\n"
         << escaped(app.get_description()) << "\n.PP\n"
         << escaped(
                "serve publishes a simulated implementation of IZqFactoryInterface under the "
                "name a device gives it, "
                "vendor.orvex.hardware.zqfactoryinterface.IZqFactoryInterface/NAME, with its "
                "state in an SQLite store; the other commands call it, or any service of the "
                "interface, and control it while it runs. Every command's -n takes the "
                "instance NAME (default: default). Options go anywhere after the command; "
                "after -- every word is a value. Scenario files, which make serve answer "
                "chosen calls with chosen results, errors, delays, hangs and deaths, are "
                "described in zqfactory-scenario(5).")
         << "\n.SH COMMANDS\n";
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (!hidden(*sub)) describeCommand(*sub, "zqfactory " + sub->get_name(), page);
    }
    footerSections(app.get_footer(), page);
    page << ".SH ENVIRONMENT\n"
         << ".TP\n"
         << bold("ZQFACTORY_INSTANCE") << "\n"
         << escaped("the instance every -n defaults to; zqfactory run sets it for its command.")
         << "\n.TP\n"
         << bold("BINDER_HOST_RUNTIME_DIR") << "\n"
         << escaped(
                "the runtime folder where services publish their names (default: "
                "$XDG_RUNTIME_DIR/binder-host, else /tmp/binder-host-UID); zqfactory run "
                "sets it for its command.")
         << "\n.TP\n"
         << bold("XDG_DATA_HOME") << "\n"
         << escaped("where the stores live (default: ~/.local/share), in zqfactory/.") << "\n.TP\n"
         << bold("TMPDIR") << "\n"
         << escaped("where zqfactory run makes its temporary folder.") << "\n"
         << ".SH FILES\n"
         << ".TP\n"
         << italic("$XDG_DATA_HOME/zqfactory/factory.db") << "\n"
         << escaped("the store of the instance default; factory-NAME.db beside it for any other.")
         << "\n.TP\n"
         << italic("/usr/share/bash-completion/completions/zqfactory") << "\n"
         << escaped("bash completion (zqfactory completion bash writes the same).") << "\n"
         << ".SH \"SEE ALSO\"\n"
         << bold("zqfactory-scenario") << "(5)\n";
    return page.str();
}

}  // namespace zqfactory
