/*
 * Tells a test when a binder has been destroyed, through a small state shared by the watcher and
 * the binder. The binder's user data is its own shared pointer to that state, so either side may
 * go first. Destroying the binder sets the flag and wakes whoever waits in `freed`.
 */
#include "WatchedBinder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <android/binder_ibinder.h>

namespace zq_test {

struct WatchedBinder::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool freed = false;
};

namespace {

using SharedState = std::shared_ptr<WatchedBinder::State>;

AIBinder_Class* watchedClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Watched",
        // The binder keeps its own share of the state, so that it can say it is gone after
        // the watcher is.
        [](void* args) -> void* { return new SharedState(*static_cast<SharedState*>(args)); },
        [](void* userData) {
            auto* state = static_cast<SharedState*>(userData);
            {
                // The inner scope releases the mutex before the delete below, which may drop the
                // last share and destroy the mutex with it.
                std::lock_guard<std::mutex> lock((*state)->mutex);
                (*state)->freed = true;
                (*state)->changed.notify_all();
            }
            delete state;
        },
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    return clazz;
}

}  // namespace

WatchedBinder::WatchedBinder() : mState(std::make_shared<State>()) {
    // The address of `mState` is needed only while AIBinder_new runs, as the create callback
    // copies the pointer.
    binder.set(AIBinder_new(watchedClass(), &mState));
}

bool WatchedBinder::freed() {
    std::unique_lock<std::mutex> lock(mState->mutex);
    return mState->changed.wait_for(lock, std::chrono::seconds(20),
                                    [this] { return mState->freed; });
}

bool WatchedBinder::freedYet() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->freed;
}

}  // namespace zq_test
