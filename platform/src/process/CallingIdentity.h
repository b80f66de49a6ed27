// Who sent the transaction that the current thread is serving.
#pragma once

#include <sys/types.h>

struct AIBinder;

namespace binder_host {

struct CallingIdentity {
    uid_t uid;
    pid_t pid;
};

// Sets the calling identity for the lifetime of the guard, restoring the previous one after:
// transactions nest when a service calls out while serving. A guard is set exactly while a
// transaction that came through a remote binder is served, so it also marks the thread as
// handling one.
class ScopedCallingIdentity {
public:
    // The caller is this very process: its identity is the one the process itself has, read
    // only when someone asks for it.
    struct ThisProcess {};

    explicit ScopedCallingIdentity(CallingIdentity identity);
    explicit ScopedCallingIdentity(ThisProcess);
    ScopedCallingIdentity(const ScopedCallingIdentity&) = delete;
    ScopedCallingIdentity& operator=(const ScopedCallingIdentity&) = delete;
    ~ScopedCallingIdentity();

private:
    const CallingIdentity* mPrevious;
    bool mPreviousHandling;
    CallingIdentity mIdentity;
};

// Marks the binder whose transaction the current thread serves, for the lifetime of the guard:
// what it asked its transactions to learn (AIBinder_setRequestingSid) is its own.
class ScopedServedBinder {
public:
    explicit ScopedServedBinder(const AIBinder* binder);
    ScopedServedBinder(const ScopedServedBinder&) = delete;
    ScopedServedBinder& operator=(const ScopedServedBinder&) = delete;
    ~ScopedServedBinder();

private:
    const AIBinder* mPrevious;
};

}  // namespace binder_host
