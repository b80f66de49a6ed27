#include "cli/StoreCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/Report.h"
#include "cli/StoreLocation.h"
#include "simulator/StoreTransfer.h"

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
    std::ifstream file;
    if (source != "-") {
        file.open(source, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "zqfactory: cannot read %s: %s\n", source.c_str(),
                         std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
            return kExitUsage;
        }
    }
    std::istream& in = source == "-" ? std::cin : file;
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The import makes the store's folders itself, once the export is known to be good.
    return finished("import", importStore(storePathOrDefault(store), json, force));
}

}  // namespace zqfactory
