// Calls that must not hang the tool. A call to a stopped service blocks inside the binder
// platform and nothing can cancel it safely, so a watchdog thread ends the process instead when
// a call overruns its deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zqfactory {

// Watches the calls one thread makes, one at a time. The calling thread makes them itself, and
// between calls nothing wakes the watchdog, so a long batch pays for the watching only with an
// uncontended lock a call. Its thread is told to stop and left to end on its own when its sleep
// ends, never woken or waited for: a command that has its answer exits without that thread
// being scheduled at all.
class Watchdog {
public:
    // `seconds` 0 watches nothing.
    explicit Watchdog(double seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Runs `work` here. If it has not returned `seconds` after it began, `onTimeout` runs on the
    // watchdog's thread; it must end the process (exitNow), as `work` is still blocked.
    void run(const std::function<void()>& work, std::function<void()> onTimeout);

private:
    using Clock = std::chrono::steady_clock;
    // Shared with the thread, which may outlive the Watchdog.
    struct State {
        explicit State(Clock::duration timeLimit) : limit(timeLimit) {}
        void watch();

        const Clock::duration limit;
        std::mutex mutex;
        std::condition_variable changed;
        bool stopping = false;
        bool inFlight = false;
        Clock::time_point start;
        std::function<void()> onTimeout;
    };
    std::shared_ptr<State> mState;
    bool mWatching = false;
};

// Runs every piece of work at once, each on its own thread, and waits for all of them up to one
// deadline (0: no limit); the result says which finished. Those that did not are left running:
// they must own what they touch, and the caller should exit without waiting for them.
std::vector<bool> allFinishWithin(double seconds, std::vector<std::function<void()>> works);

}  // namespace zqfactory
