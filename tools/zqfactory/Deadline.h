// Calls that must not hang the tool. A call to a stopped service blocks inside the binder
// platform and nothing can cancel it safely, so a watchdog thread ends the process instead when
// a call overruns its deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zqfactory {

// Watches the calls one thread makes, one at a time. The calling thread makes them itself, and
// between calls nothing wakes the watchdog, so a long batch pays for the watching only with an
// uncontended lock a call.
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
    void watch();

    using Clock = std::chrono::steady_clock;
    const Clock::duration mLimit;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mStopping = false;
    bool mInFlight = false;
    Clock::time_point mStart;
    std::function<void()> mOnTimeout;
    std::thread mThread;
};

// Runs every piece of work at once, each on its own thread, and waits for all of them up to one
// deadline (0: no limit); the result says which finished. Those that did not are left running:
// they must own what they touch, and the caller should exit without waiting for them.
std::vector<bool> allFinishWithin(double seconds, std::vector<std::function<void()>> works);

}  // namespace zqfactory
