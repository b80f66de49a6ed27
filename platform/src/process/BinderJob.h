// Work for a binder thread: a transaction to run, a death to tell.
#pragma once

namespace binder_host {

// A queue never touches a job again once run() has begun, so a job may end its own life (or its
// owner's wait) in run().
class BinderJob {
public:
    BinderJob() = default;
    BinderJob(const BinderJob&) = delete;
    BinderJob& operator=(const BinderJob&) = delete;
    virtual void run() = 0;

    // The queue the job waits in links it here; nothing else touches it.
    BinderJob* mNext = nullptr;

protected:
    ~BinderJob() = default;
};

}  // namespace binder_host
