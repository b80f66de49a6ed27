/*
 * Turns a path into a socket address and connects to it; the address object must outlive the
 * connect call, since a rewritten path names a descriptor its destructor closes.
 */
#include "support/UnixAddress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace binder_host {

UnixAddress::UnixAddress(const std::string& path) {
    mAddress.sun_family = AF_UNIX;
    // Strictly less, for the terminating null is copied too.
    if (path.size() < sizeof(mAddress.sun_path)) {
        std::memcpy(mAddress.sun_path, path.c_str(), path.size() + 1);
        mOk = true;
        return;
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        errno = ENAMETOOLONG;
        return;
    }
    // For "/name" the part before the slash is empty, which open() would refuse.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    mFolder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (mFolder < 0) return;
    // With descriptor 5, "/long/folder/sock" becomes "/proc/self/fd/5/sock".
    const std::string shortPath =
        "/proc/self/fd/" + std::to_string(mFolder) + "/" + path.substr(slash + 1);
    if (shortPath.size() >= sizeof(mAddress.sun_path)) {
        errno = ENAMETOOLONG;
        return;
    }
    std::memcpy(mAddress.sun_path, shortPath.c_str(), shortPath.size() + 1);
    mOk = true;
}

UnixAddress::~UnixAddress() {
    if (mFolder >= 0) close(mFolder);
}

int connectUnix(const std::string& path) {
    const UnixAddress address(path);
    if (!address.ok()) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, address.address(), address.size()) != 0) {
        // Kept aside because close() may overwrite the errno the caller is to see.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace binder_host
