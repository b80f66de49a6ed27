// Moving a store's whole state out to JSON and into a new store: what `zqfactory store export`
// and `zqfactory store import` do.
#pragma once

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

// The whole state of the store at path, as JSON, into *json.
TransferResult exportStore(const std::string& path, std::string* json);

// Loads an export into the store at path. An existing store is refused unless replace is set,
// in which case everything it held is replaced in one transaction.
TransferResult importStore(const std::string& path, const std::string& json, bool replace);

}  // namespace zqfactory
