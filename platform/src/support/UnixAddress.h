// The address of a Unix socket at a path of any length. An address holds at most 107 bytes of
// path; a longer one is reached through /proc/self/fd and a descriptor of its folder, so a
// runtime folder deep in a build tree works as well as a short one.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace binder_host {

class UnixAddress {
public:
    explicit UnixAddress(const std::string& path);
    ~UnixAddress();
    UnixAddress(const UnixAddress&) = delete;
    UnixAddress& operator=(const UnixAddress&) = delete;

    // False when the path cannot be reached at all (its folder cannot be opened, or its last
    // part alone is too long), with errno set.
    bool ok() const { return mOk; }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&mAddress); }
    socklen_t size() const { return sizeof(mAddress); }

private:
    sockaddr_un mAddress{};
    // The folder's descriptor while the address goes through it.
    int mFolder = -1;
    bool mOk = false;
};

// A connected socket to the path, or -1 with errno set.
int connectUnix(const std::string& path);

}  // namespace binder_host
