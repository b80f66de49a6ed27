// The manual page zqfactory(1), written from the command line's own definition, so that every
// command and option it has is in the manual and nothing it lacks.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace zqfactory {

// The page in troff (man macros): every command and inner command of `app` with its synopsis,
// description and options, then the values, JSON output, exit statuses, environment and files.
std::string manPage(const CLI::App& app, const std::string& version);

}  // namespace zqfactory
