// Reading a whole file a user named: a scenario, rules to add, an export to import.
#pragma once

#include <string>

namespace zqfactory {

// The file's contents. False with the reason, which names the path: it cannot be opened or
// read, or it is a folder (a stream would fail on it only halfway through the first read).
bool readTextFile(const std::string& path, std::string* contents, std::string* error);

}  // namespace zqfactory
