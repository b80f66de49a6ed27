/*
 * Turns a service name into the path of a Unix socket inside a folder private to the effective
 * user. socketPathFor checks and encodes the name before it asks runtimeDirectory for the folder,
 * so a bad name touches nothing on disk. Both functions write their out parameter only on success.
 */
#include "RuntimeDirectory.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace binder_host {
namespace {

bool validSegmentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == ':' || c == '@';
}

constexpr size_t kMaxNameLength = 96;

}  // namespace

binder_status_t runtimeDirectory(std::string* path) {
    // A variable that is set but empty counts as unset and falls through to the next choice.
    std::string dir;
    // The environment is read, never changed, once binder threads run.
    // NOLINTBEGIN(concurrency-mt-unsafe)
    if (const char* override = std::getenv(kRuntimeDirVariable); override && *override) {
        dir = override;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        dir = std::string(xdg) + "/binder-host";
    } else {
        dir = "/tmp/binder-host-" + std::to_string(geteuid());
    }
    // NOLINTEND(concurrency-mt-unsafe)
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return STATUS_PERMISSION_DENIED;
    // Another user could otherwise plant sockets that our clients would trust.
    struct stat info {};
    // mkdir accepts a folder that already exists, so its type, owner and mode are checked here.
    // lstat does not follow a symbolic link, so a link fails S_ISDIR. Mode 0750 leaves 050 under
    // the mask and is refused.
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        return STATUS_PERMISSION_DENIED;
    }
    *path = dir;
    return STATUS_OK;
}

binder_status_t socketPathFor(const std::string& name, std::string* path) {
    if (name.empty() || name.size() > kMaxNameLength) return STATUS_BAD_VALUE;
    std::string fileName;
    size_t segmentStart = 0;
    // Runs one step past the end so that the last segment goes through the same check; "a/" fails
    // on its empty last segment. "a/b" becomes "a%2Fb", and since '%' is not an allowed character,
    // two names cannot share a file.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            const std::string segment = name.substr(segmentStart, i - segmentStart);
            if (segment.empty() || segment == "." || segment == "..") return STATUS_BAD_VALUE;
            if (i < name.size()) fileName += "%2F";
            segmentStart = i + 1;
            continue;
        }
        if (!validSegmentChar(name[i])) return STATUS_BAD_VALUE;
        fileName += name[i];
    }
    std::string dir;
    binder_status_t status = runtimeDirectory(&dir);
    if (status != STATUS_OK) return status;
    std::string full = dir + "/" + fileName;
    // An equal length is refused too, because the terminating zero needs the last byte of
    // sun_path.
    if (full.size() >= sizeof(sockaddr_un::sun_path)) return STATUS_BAD_VALUE;
    *path = std::move(full);
    return STATUS_OK;
}

}  // namespace binder_host
