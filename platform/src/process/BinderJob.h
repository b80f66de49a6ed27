// Work for a binder thread: a transaction to run, a death to tell.
#pragma once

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

}  // namespace binder_host
