#include "cli/StoreLocation.h"

#include <sys/stat.h>

#include <cstdlib>

namespace zqfactory {

std::string storePathOrDefault(const std::string& given) {
    if (!given.empty()) return given;
    std::string base;
    // Read once at start, before any thread.
    // NOLINTBEGIN(concurrency-mt-unsafe)
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        base = ".";
    }
    // NOLINTEND(concurrency-mt-unsafe)
    return base + "/zqfactory/factory.db";
}

void makeParentFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

}  // namespace zqfactory
