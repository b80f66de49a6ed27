#include "transport/UnixSocketListener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "support/UnixAddress.h"

namespace binder_host {
namespace {

uint32_t capFromEnvironment() {
    // Read once per socket, before its thread starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const char* text = std::getenv(UnixSocketListener::kMaxConnectionsVariable);
    if (text == nullptr || *text == '\0') return UnixSocketListener::kDefaultMaxConnections;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > UINT32_MAX) {
        return UnixSocketListener::kDefaultMaxConnections;
    }
    return static_cast<uint32_t>(value);
}

int openSpare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

int UnixSocketListener::listenAt(const std::string& path) {
    const UnixAddress address(path);
    if (!address.ok()) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, address.address(), address.size()) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 128) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

UnixSocketListener::UnixSocketListener(int listening, Options options, Serve serve)
    : mListening(listening),
      mOptions(std::move(options)),
      mServe(std::move(serve)),
      mOpen(std::make_shared<std::atomic<uint32_t>>(0)),
      mSpare(openSpare()) {}

bool UnixSocketListener::start(int listening, Options options, Serve serve) {
    if (options.cap == 0) options.cap = capFromEnvironment();
    // Lives as long as the process accepts: never destroyed.
    auto* listener = new UnixSocketListener(listening, std::move(options), std::move(serve));
    try {
        std::thread([listener] { listener->run(); }).detach();
    } catch (const std::system_error&) {
        if (listener->mSpare >= 0) close(listener->mSpare);
        delete listener;
        return false;
    }
    return true;
}

void UnixSocketListener::run() {
    for (;;) {
        const int fd = accept4(mListening, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                acceptWithSpare();
            } else if (errno != EINTR && errno != ECONNABORTED) {
                // Out of memory for the socket: back off rather than spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        std::string why;
        if (!admits(fd, &why)) {
            refuse(fd, why);
            continue;
        }
        if (mOpen->load() >= mOptions.cap) {
            refuse(fd, "it has " + std::to_string(mOptions.cap) +
                           " connections open, the most it keeps (set " + kMaxConnectionsVariable +
                           " for more)");
            continue;
        }
        mRefusing.store(false);
        const bool keepThread = mOptions.handOverAccepting && handOver();
        if (!mServe(Accepted{fd, mOpen, keepThread})) {
            refuse(-1, "no thread can be started to serve it");
        }
        // The accepting is another thread's from here on.
        if (keepThread) return;
    }
}

bool UnixSocketListener::admits(int fd, std::string* why) const {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        *why = "its peer's credentials cannot be read: " + std::generic_category().message(errno);
        return false;
    }
    if (mOptions.sameUserOnly && credentials.uid != geteuid()) {
        *why = "its peer, process " + std::to_string(credentials.pid) + ", is user " +
               std::to_string(credentials.uid) + ", and only user " + std::to_string(geteuid()) +
               " may connect";
        return false;
    }
    return true;
}

bool UnixSocketListener::handOver() {
    try {
        std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void UnixSocketListener::acceptWithSpare() {
    // The descriptor kept in reserve makes room to take the waiting connection and close it,
    // so that its caller learns at once instead of waiting in the queue.
    if (mSpare < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mSpare = openSpare();
        return;
    }
    close(mSpare);
    const int fd = accept4(mListening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) refuse(fd, "the process is out of file descriptors");
    mSpare = openSpare();
}

void UnixSocketListener::refuse(int fd, const std::string& why) {
    if (fd >= 0) close(fd);
    // Said once for each spell of refusals, not for every connection.
    if (mRefusing.exchange(true)) return;
    // The platform's log, as a device's binder library logs a refusal: the caller gets a code,
    // the user reads why.
    std::fprintf(stderr, "binder: cannot take a new connection to '%s': %s\n",
                 mOptions.name.c_str(), why.c_str());
}

}  // namespace binder_host
