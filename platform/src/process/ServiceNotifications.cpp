// Notifications of services registered under a name. There is no daemon to tell: each
// registration watches the runtime folder (inotify) for the name's socket, and looks the service
// up whenever the socket is made or made ready, the first time at once.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include <android/binder_manager.h>

#include "process/RuntimeDirectory.h"
#include "support/SymbolAttributes.h"

struct AServiceManager_NotificationRegistration {
    std::string instance;
    // The socket's file name in the folder.
    std::string fileName;
    AServiceManager_onRegister onRegister = nullptr;
    void* cookie = nullptr;
    int watch = -1;
    int wake = -1;
    std::thread thread;
};

namespace {

// How long a socket that has just appeared is given to start listening.
constexpr auto kReadyWithin = std::chrono::seconds(1);

bool stopAsked(const AServiceManager_NotificationRegistration& registration, int timeoutMs) {
    pollfd wake{registration.wake, POLLIN, 0};
    return poll(&wake, 1, timeoutMs) > 0;
}

// Looks the service up until it answers, the socket has had time to be ready, or the
// registration ends; calls back once when it answers. False when the registration ended.
bool lookUp(AServiceManager_NotificationRegistration& registration) {
    const auto deadline = std::chrono::steady_clock::now() + kReadyWithin;
    for (;;) {
        if (AIBinder* binder = AServiceManager_checkService(registration.instance.c_str())) {
            // What the folder told of this registration meanwhile is the same one.
            char events[4096];
            while (read(registration.watch, events, sizeof(events)) > 0) {
            }
            registration.onRegister(registration.instance.c_str(), binder, registration.cookie);
            AIBinder_decStrong(binder);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return true;
        if (stopAsked(registration, 10)) return false;
    }
}

void run(AServiceManager_NotificationRegistration* registration) {
    // A name served before the registration counts as registered.
    if (!lookUp(*registration)) return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd ready[2] = {{registration->watch, POLLIN, 0}, {registration->wake, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((ready[1].revents & POLLIN) != 0) return;
        const ssize_t size = read(registration->watch, buffer, sizeof(buffer));
        if (size <= 0) continue;
        bool ours = false;
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && registration->fileName == event->name) ours = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (ours && !lookUp(*registration)) return;
    }
}

}  // namespace

BINDER_API AServiceManager_NotificationRegistration*
AServiceManager_registerForServiceNotifications(const char* instance,
                                                AServiceManager_onRegister onRegister,
                                                void* cookie) {
    if (instance == nullptr || onRegister == nullptr) return nullptr;
    std::string path;
    std::string why;
    if (binder_host::socketPathFor(instance, &path, &why) != STATUS_OK) {
        std::fprintf(stderr, "binder: cannot watch for '%s': %s\n", instance, why.c_str());
        return nullptr;
    }
    auto* registration = new (std::nothrow) AServiceManager_NotificationRegistration();
    if (registration == nullptr) return nullptr;
    registration->instance = instance;
    const size_t slash = path.rfind('/');
    registration->fileName = path.substr(slash + 1);
    registration->onRegister = onRegister;
    registration->cookie = cookie;
    registration->watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    registration->wake = eventfd(0, EFD_CLOEXEC);
    // A socket is made by bind and made ready after its mode is set: either shows a new service.
    if (registration->watch < 0 || registration->wake < 0 ||
        inotify_add_watch(registration->watch, path.substr(0, slash).c_str(),
                          IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
        std::fprintf(stderr,
                     "binder: cannot watch for '%s': the runtime folder cannot be watched: %s\n",
                     instance, std::generic_category().message(errno).c_str());
        AServiceManager_NotificationRegistration_delete(registration);
        return nullptr;
    }
    try {
        registration->thread = std::thread(run, registration);
    } catch (const std::system_error&) {
        std::fprintf(stderr, "binder: cannot watch for '%s': no thread can be started\n", instance);
        AServiceManager_NotificationRegistration_delete(registration);
        return nullptr;
    }
    return registration;
}

BINDER_API void AServiceManager_NotificationRegistration_delete(
    AServiceManager_NotificationRegistration* registration) {
    if (registration == nullptr) return;
    if (registration->thread.joinable()) {
        const uint64_t one = 1;
        while (write(registration->wake, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        registration->thread.join();
    }
    if (registration->watch >= 0) close(registration->watch);
    if (registration->wake >= 0) close(registration->wake);
    delete registration;
}
