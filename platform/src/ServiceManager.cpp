// Services published as sockets in the runtime folder; no central daemon.
#include <android/binder_manager.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Connection.h"
#include "Export.h"
#include "RuntimeDirectory.h"

namespace binder_host {
namespace {

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A connected socket to the path, or -1.
int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = addressOf(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket at the path, or -1 with errno set.
int listenAt(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = addressOf(path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 128) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

[[noreturn]] void acceptLoop(int listener, AIBinder* service) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            Connection::start(fd, service, false);
        } else if (errno != EINTR && errno != ECONNABORTED) {
            // Out of descriptors: back off rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace
}  // namespace binder_host

using binder_host::connectTo;
using binder_host::listenAt;
using binder_host::socketPathFor;

BINDER_API binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || instance == nullptr) return EX_ILLEGAL_ARGUMENT;
    std::string path;
    binder_status_t status = socketPathFor(instance, &path);
    if (status == STATUS_PERMISSION_DENIED) return EX_SECURITY;
    if (status != STATUS_OK) return EX_ILLEGAL_ARGUMENT;
    int listener = listenAt(path);
    if (listener < 0 && errno == EADDRINUSE) {
        // A socket that still answers belongs to a live service; one that does not was left
        // by a service that died, and is replaced.
        const int probe = connectTo(path);
        if (probe >= 0) {
            close(probe);
            return EX_ILLEGAL_STATE;
        }
        unlink(path.c_str());
        listener = listenAt(path);
    }
    if (listener < 0) return errno == EADDRINUSE ? EX_ILLEGAL_STATE : EX_ILLEGAL_ARGUMENT;
    // Published for the life of the process, like a registration with a service manager.
    AIBinder_incStrong(binder);
    std::thread([listener, binder] { binder_host::acceptLoop(listener, binder); }).detach();
    return EX_NONE;
}

BINDER_API AIBinder* AServiceManager_checkService(const char* instance) {
    if (instance == nullptr) return nullptr;
    std::string path;
    if (socketPathFor(instance, &path) != STATUS_OK) return nullptr;
    const int fd = connectTo(path);
    if (fd < 0) return nullptr;
    return binder_host::Connection::start(fd, nullptr, true)->peerRoot();
}

BINDER_API AIBinder* AServiceManager_waitForService(const char* instance) {
    for (;;) {
        if (AIBinder* binder = AServiceManager_checkService(instance)) return binder;
        std::string path;
        if (instance == nullptr || socketPathFor(instance, &path) == STATUS_BAD_VALUE) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BINDER_API AIBinder* AServiceManager_getService(const char* instance) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (AIBinder* binder = AServiceManager_checkService(instance)) return binder;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
