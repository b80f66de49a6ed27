#include "cli/Watchdog.h"

#include <algorithm>
#include <memory>

namespace zqfactory {

Watchdog::Watchdog(double seconds)
    // Clamped to about 30 years, so that any limit a user gives fits the clock.
    : mState(std::make_shared<State>(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(std::min(seconds, 1e9))))) {
    if (seconds <= 0) return;
    std::thread([state = mState] { state->watch(); }).detach();
    mWatching = true;
}

// The thread is not woken: it ends when its sleep does. A command ends right after this, and a
// thread woken then would be scheduled against the exiting one and, on its first free, set up
// heap storage of its own only to exit.
Watchdog::~Watchdog() {
    if (!mWatching) return;
    const std::lock_guard<std::mutex> lock(mState->mutex);
    mState->stopping = true;
}

void Watchdog::run(const std::function<void()>& work, std::function<void()> onTimeout) {
    if (!mWatching) {
        work();
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mState->mutex);
        mState->inFlight = true;
        mState->start = Clock::now();
        mState->onTimeout = std::move(onTimeout);
    }
    work();
    // Under the lock, so the watchdog cannot report a timeout for a call that has returned.
    const std::lock_guard<std::mutex> lock(mState->mutex);
    mState->inFlight = false;
    // What it captured may not outlive this call.
    mState->onTimeout = nullptr;
}

void Watchdog::State::watch() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        // Asleep for a whole limit when idle: a call that begins meanwhile is looked at again
        // at its own deadline, never later.
        const Clock::time_point wake = inFlight ? start + limit : Clock::now() + limit;
        changed.wait_until(lock, wake);
        if (!stopping && inFlight && Clock::now() >= start + limit) onTimeout();
    }
}

std::vector<bool> allFinishWithin(double seconds, std::vector<std::function<void()>> works) {
    // Shared with the threads, which may outlive this call.
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        size_t left = 0;
    };
    auto progress = std::make_shared<Progress>();
    progress->left = works.size();
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<bool>> flags;
    for (std::function<void()>& work : works) {
        auto flag = std::make_shared<bool>(false);
        flags.push_back(flag);
        threads.emplace_back([progress, flag, work = std::move(work)] {
            work();
            const std::lock_guard<std::mutex> lock(progress->mutex);
            *flag = true;
            --progress->left;
            progress->changed.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(progress->mutex);
    auto allDone = [&] { return progress->left == 0; };
    if (seconds <= 0) {
        progress->changed.wait(lock, allDone);
    } else {
        progress->changed.wait_for(lock, std::chrono::duration<double>(seconds), allDone);
    }
    std::vector<bool> result;
    result.reserve(flags.size());
    for (const auto& flag : flags) result.push_back(*flag);
    lock.unlock();
    for (size_t i = 0; i < threads.size(); ++i) {
        if (result[i]) {
            threads[i].join();
        } else {
            threads[i].detach();
        }
    }
    return result;
}

}  // namespace zqfactory
