#include "cli/StoreLocation.h"

#include <sys/stat.h>

#include <cstdlib>

#include "cli/ServiceName.h"

namespace zqfactory {

std::string storePathOrDefault(const std::string& given, const std::string& name) {
    if (!given.empty()) return given;
    const std::string instance = instanceNameOf(serviceNameFor(name));
    std::string file = "factory";
    if (instance != "default") {
        file += "-";
        for (const char c : instance) file += c == '/' ? std::string("%2F") : std::string(1, c);
    }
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
    return base + "/zqfactory/" + file + ".db";
}

void makeParentFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

}  // namespace zqfactory
