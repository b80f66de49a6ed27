// Where the simulator's store file lives when --store does not say.
#pragma once

#include <string>

namespace zqfactory {

// The path given, or $XDG_DATA_HOME/zqfactory/factory.db, else ~/.local/share/zqfactory/....
std::string storePathOrDefault(const std::string& given);

// Creates the folders of a path, owner-only, as needed.
void makeParentFolders(const std::string& path);

}  // namespace zqfactory
