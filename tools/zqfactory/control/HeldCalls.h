// Calls that a rule holds ("hang") or delays ("delayMs"). Each keeps the binder thread that
// serves it while it waits, so no more than kMaxHeld are held at once, well below the binder
// pool (a device's 15 threads, the one the pool's start makes and the main thread): the others
// are left for `ctl`, for callers' descriptors (CallerDescriptors) and for every other call. A
// held call ends when its time is up, when its rule is cleared, or when its caller's process
// ends, as nobody is left to take its answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace zqfactory {

class HeldCalls {
public:
    static constexpr size_t kMaxHeld = 8;

    enum class End {
        kReleased,    // its time is up, or `released` said so
        kCallerGone,  // its caller's process ended first
        kFull,        // kMaxHeld calls are held already: it was not held at all
    };

    HeldCalls() = default;
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;

    // Holds the call of `caller` until `until` (time_point::max() for no time limit), or until
    // `released` returns true, which is asked again after each wake().
    End hold(pid_t caller, std::chrono::steady_clock::time_point until,
             const std::function<bool()>& released);
    // Has every held call ask its `released` again: a rule has been cleared.
    void wake();
    size_t held() const;

private:
    mutable std::mutex mMutex;
    // One event descriptor for each call held.
    std::vector<int> mWakes;
};

}  // namespace zqfactory
