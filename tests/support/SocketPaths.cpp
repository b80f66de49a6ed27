/*
 * Asks the platform for a service's socket path and turns any failure into an empty string.
 */
#include "SocketPaths.h"

#include <climits>

#include <binder_host/service_names.h>

namespace zq_test {

std::string socketPathOf(const std::string& name) {
    char path[PATH_MAX];
    if (AServiceManager_Host_getSocketPath(name.c_str(), path, sizeof(path)) != STATUS_OK) {
        return "";
    }
    return path;
}

}  // namespace zq_test
