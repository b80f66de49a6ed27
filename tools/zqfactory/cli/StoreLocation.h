// Where the simulator's store file lives when --store does not say.
#pragma once

#include <string>

namespace zqfactory {

// The path given, or the default store of the instance -n names: in $XDG_DATA_HOME/zqfactory
// (else ~/.local/share/zqfactory), factory.db for "default" and factory-NAME.db for any other
// (each '/' of the name written as "%2F"), so that services of two names never share a store.
std::string storePathOrDefault(const std::string& given, const std::string& name = "default");

// Creates the folders of a path, owner-only, as needed.
void makeParentFolders(const std::string& path);

}  // namespace zqfactory
