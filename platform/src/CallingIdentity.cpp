/*
 * Each thread points at the identity of the caller it is serving, and the getters read uid and pid
 * through it, or the process's own when it is null.
 */
#include "CallingIdentity.h"

#include <unistd.h>

#include <android/binder_ibinder.h>

#include "Export.h"

namespace binder_host {
namespace {
thread_local const CallingIdentity* currentIdentity BINDER_HOST_STATIC_TLS = nullptr;
}  // namespace

ScopedCallingIdentity::ScopedCallingIdentity(CallingIdentity identity)
    : mPrevious(currentIdentity), mIdentity(identity) {
    // Points into this object, so it must not outlive the scope or be used from another thread.
    currentIdentity = &mIdentity;
}

ScopedCallingIdentity::ScopedCallingIdentity(ThisProcess)
    : mPrevious(currentIdentity), mIdentity{} {
    // No identity set reads as the process's own.
    currentIdentity = nullptr;
}

// Nested scopes must end innermost first, or a pointer to an ended scope comes back.
ScopedCallingIdentity::~ScopedCallingIdentity() { currentIdentity = mPrevious; }

}  // namespace binder_host

BINDER_API uid_t AIBinder_getCallingUid(void) {
    const auto* identity = binder_host::currentIdentity;
    return identity != nullptr ? identity->uid : getuid();
}

BINDER_API pid_t AIBinder_getCallingPid(void) {
    const auto* identity = binder_host::currentIdentity;
    return identity != nullptr ? identity->pid : getpid();
}
