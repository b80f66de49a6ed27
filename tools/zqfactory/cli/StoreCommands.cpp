#include "cli/StoreCommands.h"

#include <cstdio>
#include <iostream>
#include <iterator>

#include "cli/Report.h"
#include "cli/StoreLocation.h"
#include "simulator/StoreTransfer.h"
#include "values/TextFile.h"

namespace zqfactory {
namespace {

int finished(const char* action, const TransferResult& result) {
    if (result.end == TransferResult::End::kDone) return kExitOk;
    std::fprintf(stderr, "zqfactory: store %s: %s\n", action, result.message.c_str());
    return result.end == TransferResult::End::kRefused ? kExitUsage : kExitStore;
}

}  // namespace

int storeExportCommand(const std::string& store) {
    std::string json;
    const TransferResult result = exportStore(storePathOrDefault(store), &json);
    if (result.end == TransferResult::End::kDone) std::fwrite(json.data(), 1, json.size(), stdout);
    return finished("export", result);
}

int storeImportCommand(const std::string& store, const std::string& source, bool force) {
    std::string json;
    if (source == "-") {
        json.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::string error;
        if (!readTextFile(source, &json, &error)) {
            std::fprintf(stderr, "zqfactory: store import: %s\n", error.c_str());
            return kExitUsage;
        }
    }
    // The import makes the store's folders itself, once the export is known to be good.
    return finished("import", importStore(storePathOrDefault(store), json, force));
}

}  // namespace zqfactory
