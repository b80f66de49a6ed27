// Shell completion, written from the command line's own definition and the method and record
// tables, so it cannot drift from them.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace zqfactory {

// A bash completion script: subcommands, their options, method names after `call`, method and
// record names after `describe`, files after options that take a path.
std::string bashCompletion(const CLI::App& app);

}  // namespace zqfactory
