#include "process/CallingIdentity.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <android/binder_ibinder.h>
#include <android/binder_ibinder_platform.h>

#include "binder/Binder.h"

#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {
thread_local const CallingIdentity* currentIdentity BINDER_HOST_STATIC_TLS = nullptr;
thread_local bool handlingTransaction BINDER_HOST_STATIC_TLS = false;
thread_local const AIBinder* servedBinder BINDER_HOST_STATIC_TLS = nullptr;

// The security context of a process as its security module names it; empty when there is none
// or it cannot be read.
std::string securityContextOf(pid_t pid) {
    std::string context;
    const std::string path = "/proc/" + std::to_string(pid) + "/attr/current";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return context;
    char buffer[256];
    const ssize_t size = read(fd, buffer, sizeof(buffer));
    close(fd);
    if (size > 0) context.assign(buffer, static_cast<size_t>(size));
    while (!context.empty() && (context.back() == '\n' || context.back() == '\0')) {
        context.pop_back();
    }
    return context;
}
}  // namespace

ScopedServedBinder::ScopedServedBinder(const AIBinder* binder) : mPrevious(servedBinder) {
    servedBinder = binder;
}

ScopedServedBinder::~ScopedServedBinder() { servedBinder = mPrevious; }

ScopedCallingIdentity::ScopedCallingIdentity(CallingIdentity identity)
    : mPrevious(currentIdentity), mPreviousHandling(handlingTransaction), mIdentity(identity) {
    currentIdentity = &mIdentity;
    handlingTransaction = true;
}

ScopedCallingIdentity::ScopedCallingIdentity(ThisProcess)
    : mPrevious(currentIdentity), mPreviousHandling(handlingTransaction), mIdentity{} {
    // No identity set reads as the process's own.
    currentIdentity = nullptr;
    handlingTransaction = true;
}

ScopedCallingIdentity::~ScopedCallingIdentity() {
    currentIdentity = mPrevious;
    handlingTransaction = mPreviousHandling;
}

}  // namespace binder_host

BINDER_API uid_t AIBinder_getCallingUid(void) {
    const auto* identity = binder_host::currentIdentity;
    return identity != nullptr ? identity->uid : getuid();
}

BINDER_API pid_t AIBinder_getCallingPid(void) {
    const auto* identity = binder_host::currentIdentity;
    return identity != nullptr ? identity->pid : getpid();
}

BINDER_API bool AIBinder_isHandlingTransaction(void) { return binder_host::handlingTransaction; }

BINDER_API const char* AIBinder_getCallingSid(void) {
    const AIBinder* served = binder_host::servedBinder;
    const auto* identity = binder_host::currentIdentity;
    // Only a caller of another process has a context of its own, and a oneway one has no pid.
    if (served == nullptr || !served->requestingSid.load() || identity == nullptr ||
        identity->pid <= 0) {
        return nullptr;
    }
    // Valid until the thread's next transaction asks again.
    thread_local std::string context;
    context = binder_host::securityContextOf(identity->pid);
    return context.empty() ? nullptr : context.c_str();
}
