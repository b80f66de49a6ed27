#include "process/RuntimeDirectory.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace binder_host {
namespace {

bool validSegmentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == ':' || c == '@';
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Room a socket address has for a path, its closing zero not counted.
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

}  // namespace

binder_status_t runtimeDirectory(std::string* path, std::string* why) {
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
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        *why = "the runtime folder " + dir + " cannot be made: " +
               (error == ENOENT ? parentOf(dir) + " does not exist"
                                : std::generic_category().message(error)) +
               (error == ENOENT ? std::string(" (make it, or set ") + kRuntimeDirVariable +
                                      " to a folder that can be made)"
                                : std::string());
        return STATUS_PERMISSION_DENIED;
    }
    // Another user could otherwise plant sockets that our clients would trust.
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) {
        *why = "the runtime folder " + dir +
               " cannot be looked at: " + std::generic_category().message(errno);
        return STATUS_PERMISSION_DENIED;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = "the runtime folder " + dir + " is not a folder" +
               (S_ISLNK(info.st_mode) ? " but a symbolic link" : "") +
               "; it must be a folder of mode 0700 and yours";
        return STATUS_PERMISSION_DENIED;
    }
    if (info.st_uid != geteuid()) {
        *why = "the runtime folder " + dir + " belongs to user " + std::to_string(info.st_uid) +
               "; it must be 0700 and yours (user " + std::to_string(geteuid()) + ")";
        return STATUS_PERMISSION_DENIED;
    }
    if ((info.st_mode & 077) != 0) {
        *why = "the runtime folder " + dir + " is mode " + modeText(info.st_mode) +
               "; it must be 0700 and yours";
        return STATUS_PERMISSION_DENIED;
    }
    *path = dir;
    return STATUS_OK;
}

static std::string invalidName(const std::string& name, const std::string& rules) {
    std::string why = "'" + name;
    why += "' is not a valid service name: ";
    return why + rules;
}

binder_status_t socketPathFor(const std::string& name, std::string* path, std::string* why) {
    const std::string rules =
        "a name is letters, digits and ._-:@ in segments separated by '/', none empty, '.' or "
        "'..'";
    if (name.empty()) {
        *why = "the name is empty; " + rules;
        return STATUS_BAD_VALUE;
    }
    std::string fileName;
    size_t segmentStart = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            const std::string segment = name.substr(segmentStart, i - segmentStart);
            if (segment.empty() || segment == "." || segment == "..") {
                *why = invalidName(name, rules);
                return STATUS_BAD_VALUE;
            }
            if (i < name.size()) fileName += "%2F";
            segmentStart = i + 1;
            continue;
        }
        if (!validSegmentChar(name[i])) {
            *why = invalidName(name, rules);
            return STATUS_BAD_VALUE;
        }
        fileName += name[i];
    }
    if (name.size() > kMaxNameLength) {
        *why = "the name has " + std::to_string(name.size()) + " characters; a name has at most " +
               std::to_string(kMaxNameLength);
        return STATUS_BAD_VALUE;
    }
    std::string dir;
    binder_status_t status = runtimeDirectory(&dir, why);
    if (status != STATUS_OK) return status;
    std::string full = dir + "/" + fileName;
    if (full.size() > kMaxSocketPath) {
        const size_t room = kMaxSocketPath > dir.size() + 1 ? kMaxSocketPath - dir.size() - 1 : 0;
        *why = "the name is too long for the runtime folder " + dir +
               ": there a name has at most " + std::to_string(std::min(room, kMaxNameLength)) +
               " characters, each '/' counting three (set " + kRuntimeDirVariable +
               " to a shorter folder for longer names)";
        return STATUS_BAD_VALUE;
    }
    *path = std::move(full);
    return STATUS_OK;
}

std::string lockPathFor(const std::string& socketPath) { return socketPath + "%lock"; }

}  // namespace binder_host
