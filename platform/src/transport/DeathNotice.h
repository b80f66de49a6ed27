// The death of a connection's peer, told to the death recipients of its binders on a binder
// thread, as a device tells it: by the thread that saw the end when that is one, else by one of
// the process's binder threads once one is free. Calls that failed with the death wait a moment
// for it to be told, so that a caller who sees STATUS_DEAD_OBJECT also sees its recipients run
// whenever the process has a binder thread to run them.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "process/BinderJob.h"
#include "support/Mutex.h"

namespace binder_host {

class SocketBinder;

class DeathNotice {
public:
    // Takes one strong reference to each binder.
    explicit DeathNotice(std::vector<SocketBinder*> binders) : mBinders(std::move(binders)) {}
    ~DeathNotice();
    DeathNotice(const DeathNotice&) = delete;
    DeathNotice& operator=(const DeathNotice&) = delete;

    // Runs the recipients, once; returns once they have run, by this thread or another.
    void tell() EXCLUDES(mMutex);
    // Waits until the recipients have run, at most `bound`.
    void waitUntilTold(std::chrono::milliseconds bound) EXCLUDES(mMutex);

    // A job that tells `notice` on a binder thread, and ends itself.
    static BinderJob* job(std::shared_ptr<DeathNotice> notice);

    // How long a failed call waits for the recipients.
    static constexpr std::chrono::milliseconds kWaitBound{1000};

private:
    std::vector<SocketBinder*> mBinders;
    Mutex mMutex;
    Condition mToldChanged;
    bool mTelling GUARDED_BY(mMutex) = false;
    bool mTold GUARDED_BY(mMutex) = false;
};

}  // namespace binder_host
