/*
 * Parks the serving thread in poll() until its call may end. hold registers an event descriptor of
 * its own in mWakes, then alternates between asking `released` and polling that descriptor beside
 * the caller's process. wake writes to the registered descriptors so that each hold asks again.
 * mMutex guards mWakes and is not held while a call waits or while `released` runs.
 */
#include "control/HeldCalls.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "control/CallerProcess.h"

namespace zqfactory {

HeldCalls::End HeldCalls::hold(pid_t caller, std::chrono::steady_clock::time_point until,
                               const std::function<bool()>& released) {
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Checked and registered under one lock, so that two calls cannot both take the last
        // place.
        if (mWakes.size() >= kMaxHeld || wakeFd < 0) {
            if (wakeFd >= 0) close(wakeFd);
            return End::kFull;
        }
        mWakes.push_back(wakeFd);
    }
    const CallerProcess process(caller);
    End end = End::kReleased;
    // Registered before `released` is first asked: a wake() in between is not lost.
    while (!released()) {
        if (process.endedBefore()) {
            end = End::kCallerGone;
            break;
        }
        int wait = -1;
        if (until != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // Rounded up, so the call is never answered before its time.
            wait = static_cast<int>(std::min<int64_t>((left.count() + 999) / 1000, INT_MAX));
        }
        pollfd watched[2] = {{wakeFd, POLLIN, 0}, {process.endedFd(), POLLIN, 0}};
        const int count = poll(watched, process.endedFd() >= 0 ? 2 : 1, wait);
        if (count < 0 && errno != EINTR) break;
        if (count > 0 && (watched[1].revents & POLLIN) != 0) {
            end = End::kCallerGone;
            break;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            // Reading resets the counter; left set, it would make each later poll return at once
            // and the loop spin.
            uint64_t ignored = 0;
            (void)read(wakeFd, &ignored, sizeof(ignored));
        }
    }
    {
        // Taken out before the close, under the lock wake() holds while it writes, so wake()
        // cannot write to a number that has been closed and given to another file.
        std::lock_guard<std::mutex> lock(mMutex);
        mWakes.erase(std::find(mWakes.begin(), mWakes.end(), wakeFd));
    }
    close(wakeFd);
    return end;
}

void HeldCalls::wake() {
    std::lock_guard<std::mutex> lock(mMutex);
    const uint64_t one = 1;
    for (const int fd : mWakes) (void)write(fd, &one, sizeof(one));
}

size_t HeldCalls::held() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWakes.size();
}

}  // namespace zqfactory
