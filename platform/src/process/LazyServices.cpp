// Lazy services: a process whose services exit when no one uses them, to be started again by
// the next client that waits for one (DeclaredServices). A device's service manager tells the
// process when its services lose their last client, from the references other processes hold
// on them; here the process counts those itself (holdForPeer), however each reached the
// binder: through its name, or handed on by another client. It looks as often as a tenth of
// the time it waits before it exits.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <android/binder_manager.h>

#include "binder/Binder.h"
#include "process/PublishedServices.h"
#include "support/Mutex.h"
#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {

constexpr const char* kExitDelayVariable = "BINDER_HOST_LAZY_EXIT_MILLISECONDS";
constexpr int64_t kDefaultExitDelayMilliseconds = 5000;

struct LazyService {
    std::string name;
    // One strong reference, for serving the name again after a withdrawal.
    AIBinder* binder;
};

using ActiveCallback = bool (*)(bool, void*);

struct LazyServices {
    Mutex mutex;
    std::vector<LazyService> services GUARDED_BY(mutex);
    // Withdrawn by tryUnregister, until reRegister.
    bool withdrawn GUARDED_BY(mutex) = false;
    bool watching GUARDED_BY(mutex) = false;
    ActiveCallback callback GUARDED_BY(mutex) = nullptr;
    void* context GUARDED_BY(mutex) = nullptr;
    std::atomic<bool> persist{false};
};

LazyServices& lazy() {
    static auto* instance = new LazyServices();
    return *instance;
}

std::chrono::milliseconds exitDelay() {
    // Read once, before the watching thread starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const char* text = std::getenv(kExitDelayVariable);
    if (text == nullptr || *text == '\0') {
        return std::chrono::milliseconds(kDefaultExitDelayMilliseconds);
    }
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || value <= 0) {
        std::fprintf(stderr,
                     "binder: %s=%s is not a positive number of milliseconds; lazy services "
                     "wait %lld ms\n",
                     kExitDelayVariable, text,
                     static_cast<long long>(kDefaultExitDelayMilliseconds));
        return std::chrono::milliseconds(kDefaultExitDelayMilliseconds);
    }
    return std::chrono::milliseconds(value);
}

bool heldByOthers(const LazyService& service) {
    return service.binder->peerHolds.load(std::memory_order_relaxed) > 0;
}

bool anyClients() {
    LazyServices& all = lazy();
    MutexLock lock(all.mutex);
    return std::any_of(all.services.begin(), all.services.end(), heldByOthers);
}

// Called without the lock: it is the program's code.
bool tellActive(bool hasClients, bool* told) {
    ActiveCallback callback = nullptr;
    void* context = nullptr;
    {
        LazyServices& all = lazy();
        MutexLock lock(all.mutex);
        callback = all.callback;
        context = all.context;
    }
    *told = callback != nullptr;
    return callback != nullptr && callback(hasClients, context);
}

[[noreturn]] void watch(std::chrono::milliseconds delay) {
    const auto look = std::max(std::chrono::milliseconds(1), delay / 10);
    bool hadClients = false;
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(look);
        const bool hasClients = anyClients();
        const auto now = std::chrono::steady_clock::now();
        if (hasClients != hadClients) {
            hadClients = hasClients;
            idleSince = now;
            bool told = false;
            const bool keep = tellActive(hasClients, &told);
            // A callback that keeps the process running for now decides again at the next
            // change.
            if (!hasClients && told && keep)
                idleSince = std::chrono::steady_clock::time_point::max();
            continue;
        }
        if (hasClients || lazy().persist.load() || now < idleSince || now - idleSince < delay) {
            continue;
        }
        if (AServiceManager_tryUnregister()) {
            // As a device's lazy service does once its last client has gone.
            _exit(0);
        }
        AServiceManager_reRegister();
        idleSince = now;
    }
}

}  // namespace
}  // namespace binder_host

using binder_host::lazy;
using binder_host::LazyServices;

BINDER_API binder_status_t AServiceManager_registerLazyService(AIBinder* binder,
                                                               const char* instance) {
    const binder_exception_t published = binder_host::publishService(binder, instance);
    switch (published) {
        case EX_NONE:
            break;
        case EX_ILLEGAL_ARGUMENT:
            return STATUS_BAD_VALUE;
        case EX_SECURITY:
            return STATUS_PERMISSION_DENIED;
        default:
            return STATUS_INVALID_OPERATION;
    }
    LazyServices& all = lazy();
    bool startWatching = false;
    {
        binder_host::MutexLock lock(all.mutex);
        AIBinder_incStrong(binder);
        all.services.push_back(binder_host::LazyService{instance, binder});
        startWatching = !std::exchange(all.watching, true);
    }
    if (startWatching) {
        const auto delay = binder_host::exitDelay();
        try {
            std::thread([delay] { binder_host::watch(delay); }).detach();
        } catch (const std::system_error&) {
            std::fprintf(stderr,
                         "binder: cannot watch the lazy service '%s' for clients: no thread can "
                         "be started; it keeps running\n",
                         instance);
        }
    }
    return STATUS_OK;
}

BINDER_API void AServiceManager_forceLazyServicesPersist(bool persist) { lazy().persist = persist; }

BINDER_API void AServiceManager_setActiveServicesCallback(bool (*callback)(bool, void*),
                                                          void* context) {
    LazyServices& all = lazy();
    binder_host::MutexLock lock(all.mutex);
    all.callback = callback;
    all.context = context;
}

BINDER_API bool AServiceManager_tryUnregister(void) {
    LazyServices& all = lazy();
    binder_host::MutexLock lock(all.mutex);
    if (all.withdrawn) return true;
    for (const binder_host::LazyService& service : all.services) {
        if (binder_host::heldByOthers(service)) return false;
    }
    for (const binder_host::LazyService& service : all.services) {
        binder_host::withdrawService(service.name);
    }
    all.withdrawn = true;
    return true;
}

BINDER_API void AServiceManager_reRegister(void) {
    LazyServices& all = lazy();
    binder_host::MutexLock lock(all.mutex);
    if (!all.withdrawn) return;
    for (const binder_host::LazyService& service : all.services) {
        binder_host::publishService(service.binder, service.name.c_str());
    }
    all.withdrawn = false;
}
