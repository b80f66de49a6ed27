#include "cli/StoreCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

enum class ImportRead { kWhole, kTooLarge, kFailed };

// Reads the whole file, but never more than one byte past the most an import takes: a file
// that large is refused unread where its size is known, and /dev/zero has no end.
ImportRead readImport(std::FILE* file, std::string* json) {
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<uintmax_t>(info.st_size) > kMaxImportBytes) return ImportRead::kTooLarge;
        json->reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[65536];
    for (size_t got;
         json->size() <= kMaxImportBytes &&
         (got = std::fread(buffer, 1, std::min(sizeof(buffer), kMaxImportBytes + 1 - json->size()),
                           file)) > 0;) {
        json->append(buffer, got);
    }
    if (std::ferror(file) != 0) return ImportRead::kFailed;
    return json->size() > kMaxImportBytes ? ImportRead::kTooLarge : ImportRead::kWhole;
}

}  // namespace

int storeExportCommand(const std::string& store) {
    std::string json;
    const TransferResult result = exportStore(storePathOrDefault(store), &json);
    if (result.end == TransferResult::End::kDone) std::fwrite(json.data(), 1, json.size(), stdout);
    return finished("export", result);
}

int storeImportCommand(const std::string& store, const std::string& source, bool force) {
    const bool fromStdin = source == "-";
    const std::string name = fromStdin ? std::string("standard input") : source;
    std::FILE* file = fromStdin ? stdin : std::fopen(source.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "zqfactory: cannot read %s: %s\n", source.c_str(),
                     std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
        return kExitUsage;
    }
    std::string json;
    const ImportRead read = readImport(file, &json);
    const int readErrno = errno;
    if (!fromStdin) std::fclose(file);
    if (read == ImportRead::kFailed) {
        std::fprintf(stderr, "zqfactory: store import: cannot read %s: %s\n", name.c_str(),
                     std::strerror(readErrno));  // NOLINT(concurrency-mt-unsafe)
        return kExitUsage;
    }
    if (read == ImportRead::kTooLarge) {
        std::fprintf(stderr,
                     "zqfactory: store import: %s holds more than %zu bytes (256 MiB), the most an "
                     "import reads; nothing was written. Give it a file 'zqfactory store export' "
                     "wrote\n",
                     name.c_str(), kMaxImportBytes);
        return kExitUsage;
    }
    // The import makes the store's folders itself, once the export is known to be good.
    return finished("import", importStore(storePathOrDefault(store), json, force));
}

}  // namespace zqfactory
