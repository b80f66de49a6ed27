// The process's binder threads: transactions through an in-process remote, and those from
// another process that a connection's reader does not serve itself, run on them, never on the
// thread that handed them over.
#pragma once

#include <cstdint>

namespace binder_host {

// Work for a binder thread. The pool links jobs through mNext and never touches a job again
// once run() has begun, so a job may end its own life (or its owner's wait) in run().
class BinderJob {
public:
    BinderJob() = default;
    BinderJob(const BinderJob&) = delete;
    BinderJob& operator=(const BinderJob&) = delete;
    virtual void run() = 0;

protected:
    ~BinderJob() = default;

private:
    friend class BinderThreadPool;
    BinderJob* mNext = nullptr;
};

// Runs the job on a binder thread. A thread is started whenever none is idle, up to the pool's
// size, so that a transaction that makes another one while it is served does not starve.
// False, with the job not taken, when the process has no binder thread and none can be
// started.
[[nodiscard]] bool runOnBinderThread(BinderJob* job);

bool setMaxBinderThreads(uint32_t count);
void startBinderThreads();
// The calling thread serves jobs too, for ever.
[[noreturn]] void joinBinderThreads();

}  // namespace binder_host
