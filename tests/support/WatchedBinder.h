// A binder of this process that says when it is gone, even after the object watching it is:
// tests of how long a binder lives once other processes hold it.
#pragma once

#include <memory>

#include <android/binder_auto_utils.h>

namespace zq_test {

class WatchedBinder {
public:
    // The binder answers every call with STATUS_OK and an empty reply.
    WatchedBinder();
    WatchedBinder(const WatchedBinder&) = delete;
    WatchedBinder& operator=(const WatchedBinder&) = delete;

    // True once the binder was destroyed; false after twenty seconds.
    bool freed();
    bool freedYet();

    ::ndk::SpAIBinder binder;

    struct State;

private:
    std::shared_ptr<State> mState;
};

}  // namespace zq_test
