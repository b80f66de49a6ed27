// Moving a store's whole state out to JSON and into a new store: what `zqfactory store export`
// and `zqfactory store import` do.
#pragma once

#include <cstddef>
#include <string>

namespace zqfactory {

struct TransferResult {
    enum class End {
        kDone,
        kRefused,        // the command as given cannot be carried out; nothing was written
        kStoreUnusable,  // the store is missing, damaged, in use or from a newer layout
    };
    End end;
    std::string message;
};

// The most an import reads: 256 MiB, some thousands of full OEM blocks in hex, far beyond a
// station's store. The document is held whole while it is checked, and its parsed form takes
// several times its size.
constexpr size_t kMaxImportBytes = size_t{256} * 1024 * 1024;

// The whole state of the store at path, as JSON, into *json.
TransferResult exportStore(const std::string& path, std::string* json);

// Loads an export into the store at path. An existing store is refused unless replace is set,
// in which case everything it held is replaced in one transaction.
TransferResult importStore(const std::string& path, const std::string& json, bool replace);

}  // namespace zqfactory
