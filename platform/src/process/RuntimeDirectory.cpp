/*
 * Turns a service name into the path of its socket, and reads names back from the files in the
 * folder. Going forward, socketPathFor checks the name, then finds or makes the folder, then joins
 * the folder and the name's hash. A hash cannot be reversed, so the way back goes through the lock
 * file beside each socket: its content counts only if it hashes to that socket's file name. No
 * state is kept between calls, so each one looks at the file system and environment afresh.
 */
#include "process/RuntimeDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace binder_host {
namespace {

bool validNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '/' || c == ':' || c == '@';
}

std::string modeText(mode_t mode) {
    // Masked to 07777, the mode has at most four octal digits, so it fits with its terminator:
    // 0755 gives "0755".
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

binder_status_t runtimeDirectory(std::string* path, std::string* why) {
    // A variable that is set but empty counts as unset, and the next choice is tried.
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
        // Saved before the string building below, which may change errno. ENOENT means a missing
        // parent, since mkdir makes only the last level of the path.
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
    // A folder that existed already passes mkdir as EEXIST, whatever it is, so these checks run in
    // both cases. lstat looks at a symbolic link itself, where stat would report the folder behind
    // it.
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
    // Any bit for group or others refuses the folder: 0700 & 077 is 0, but 0750 & 077 is 050.
    if ((info.st_mode & 077) != 0) {
        *why = "the runtime folder " + dir + " is mode " + modeText(info.st_mode) +
               "; it must be 0700 and yours";
        return STATUS_PERMISSION_DENIED;
    }
    *path = dir;
    return STATUS_OK;
}

binder_status_t checkServiceName(const std::string& name, std::string* why) {
    if (name.empty()) {
        *why = "the name is empty; a name is letters, digits and ._-/:@";
        return STATUS_BAD_VALUE;
    }
    if (!std::all_of(name.begin(), name.end(), validNameChar)) {
        *why = "'" + name + "' is not a valid service name: a name is letters, digits and ._-/:@";
        return STATUS_BAD_VALUE;
    }
    if (name.size() > kMaxNameLength) {
        *why = "the name has " + std::to_string(name.size()) + " characters; a name has at most " +
               std::to_string(kMaxNameLength);
        return STATUS_BAD_VALUE;
    }
    return STATUS_OK;
}

std::string socketFileName(const std::string& name) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        // The cast keeps a negative char from being sign-extended and flipping the upper bits of
        // the hash. The multiplication wraps modulo 2^64.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    // Sixteen hex digits and the terminator; zero padding gives every name a file name of the same
    // length.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

binder_status_t socketPathFor(const std::string& name, std::string* path, std::string* why) {
    // Checked first, so a refused name never causes the folder to be made.
    binder_status_t status = checkServiceName(name, why);
    if (status != STATUS_OK) return status;
    std::string dir;
    status = runtimeDirectory(&dir, why);
    if (status != STATUS_OK) return status;
    *path = dir + "/" + socketFileName(name);
    return STATUS_OK;
}

std::string lockPathFor(const std::string& socketPath) { return socketPath + "%lock"; }

std::string nameInLock(const std::string& socketPath) {
    const int fd = open(lockPathFor(socketPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    // One byte more than the longest name, so that longer content shows: 128 bytes read is
    // refused, not cut to a valid-looking 127.
    char text[kMaxNameLength + 1];
    const ssize_t got = pread(fd, text, sizeof(text), 0);
    close(fd);
    if (got <= 0 || static_cast<size_t>(got) > kMaxNameLength) return "";
    std::string name(text, static_cast<size_t>(got));
    std::string why;
    // With no slash, npos + 1 wraps to 0 and the whole path is compared as the file name.
    const size_t slash = socketPath.find_last_of('/');
    if (checkServiceName(name, &why) != STATUS_OK ||
        socketPath.compare(slash + 1, std::string::npos, socketFileName(name)) != 0) {
        return "";
    }
    return name;
}

std::vector<std::string> namesWithSockets(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        // The dot test skips "." and ".."; lock files drop out because they are not sockets.
        if (entry->d_name[0] == '.' || lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
            continue;
        }
        // A socket whose lock file is missing, empty or holds another socket's name is left out of
        // the list.
        std::string name = nameInLock(path);
        if (!name.empty()) names.push_back(std::move(name));
    }
    closedir(dir);
    return names;
}

}  // namespace binder_host
