#include "process/CallingIdentity.h"

#include <unistd.h>

#include <android/binder_ibinder.h>

#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {
thread_local const CallingIdentity* currentIdentity BINDER_HOST_STATIC_TLS = nullptr;
thread_local bool handlingTransaction BINDER_HOST_STATIC_TLS = false;
}  // namespace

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
