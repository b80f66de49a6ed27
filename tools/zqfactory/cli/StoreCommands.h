// `zqfactory store export|import`: the store's whole state as JSON, out of or into a file that
// no service is using.
#pragma once

#include <string>

namespace zqfactory {

// Prints the state of the store at the path (the default one when empty) as JSON.
int storeExportCommand(const std::string& store);
// Loads the export in `source` (a file, or - for standard input) into the store at the path.
int storeImportCommand(const std::string& store, const std::string& source, bool force);

}  // namespace zqfactory
