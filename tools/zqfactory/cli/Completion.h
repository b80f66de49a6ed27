// Shell completion, written from the command line's own definition and the method and record
// tables, so it cannot drift from them.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace zqfactory {

// A bash completion script from the commands as set up in `app`, to every depth: inner commands,
// each command's options (its group's too where it passes them up), flags that take no value,
// and what each value names: methods, records, files (and @FILE), the services that answer.
std::string bashCompletion(const CLI::App& app);

}  // namespace zqfactory
