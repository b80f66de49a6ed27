/*
 * Moves bytes through a caller's descriptor without letting it block the serving thread for long.
 * write and read each make one Wait and loop: ready() first, then a single system call, until the
 * work is done or ready() gives a reason to stop. As the Wait spans the whole loop, its deadline
 * covers the operation, not each piece. The Waits of all threads share gWaiting, which limits how
 * many may wait at once.
 */
#include "control/CallerDescriptors.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <system_error>

#include "control/CallerProcess.h"

namespace zqfactory {
namespace {

std::atomic<size_t> gWaiting{0};

// What a read or write may wait for: the descriptor, until the deadline, while the caller lives
// and a place to wait is held.
class Wait {
public:
    Wait(int fd, short events, pid_t caller)
        : mFd(fd),
          mEvents(events),
          mCaller(caller),
          mDeadline(std::chrono::steady_clock::now() + CallerDescriptors::kDeadline) {}
    ~Wait() {
        // Only a Wait that took a place gives one back; otherwise the unsigned count would wrap
        // below zero. Copying is deleted for the same reason: a copy would give the place back
        // twice.
        if (mPlace) gWaiting.fetch_sub(1);
    }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    // True once the descriptor is ready (or has an error or hang-up for the read or write to
    // find); false with the reason when the wait must end.
    bool ready(std::string* why) {
        // A look with no timeout: a descriptor that is ready now needs neither a place nor a watch
        // on the process.
        pollfd now{mFd, mEvents, 0};
        if (poll(&now, 1, 0) > 0) return true;
        if (!mPlace) {
            // fetch_add returns the count before it, so checking and taking are one step and two
            // threads cannot both get the last place. With 3 taken it returns 3 and this is the
            // fourth; with 4 taken it returns 4 and the addition is undone.
            if (gWaiting.fetch_add(1) >= CallerDescriptors::kMaxWaiting) {
                gWaiting.fetch_sub(1);
                *why = "the service waits on the descriptors of " +
                       std::to_string(CallerDescriptors::kMaxWaiting) +
                       " other callers already, the most it waits on at once";
                return false;
            }
            // Kept until the Wait is destroyed, so later waits of the same read or write skip this
            // block and reuse the process watch.
            mPlace = true;
            mProcess = std::make_unique<CallerProcess>(mCaller);
        }
        for (;;) {
            // A process that was gone before it could be opened has no descriptor to poll, so it
            // has to be asked about here.
            if (mProcess->endedBefore()) {
                *why = "the caller has ended";
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                mDeadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                *why = "the caller took no more within " +
                       std::to_string(CallerDescriptors::kDeadline.count()) + " s";
                return false;
            }
            pollfd watched[2] = {{mFd, mEvents, 0}, {mProcess->endedFd(), POLLIN, 0}};
            // Without a process descriptor only the first entry is polled, and the second keeps
            // its revents of 0.
            const int count = poll(watched, mProcess->endedFd() >= 0 ? 2 : 1,
                                   static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
            if (count < 0 && errno != EINTR) {
                *why = "cannot wait for the caller: " + std::generic_category().message(errno);
                return false;
            }
            // A timeout or a signal goes round again, where the time left is worked out anew.
            if (count <= 0) continue;
            // Looked at before the process's end, so that what a caller wrote just before it
            // exited is still read.
            if (watched[0].revents != 0) return true;
            if ((watched[1].revents & POLLIN) != 0) {
                *why = "the caller has ended";
                return false;
            }
        }
    }

private:
    const int mFd;
    const short mEvents;
    const pid_t mCaller;
    const std::chrono::steady_clock::time_point mDeadline;
    bool mPlace = false;
    std::unique_ptr<CallerProcess> mProcess;
};

bool isRegularFile(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool CallerDescriptors::write(int fd, const std::string& text, pid_t caller, std::string* why) {
    // A file never blocks; a pipe or socket that has room takes a page without blocking.
    const size_t chunk = isRegularFile(fd) ? text.size() : size_t{PIPE_BUF};
    Wait wait(fd, POLLOUT, caller);
    for (size_t done = 0; done < text.size();) {
        if (!wait.ready(why)) return false;
        const ssize_t count = ::write(fd, text.data() + done, std::min(chunk, text.size() - done));
        // Nothing was moved: back to ready(), which waits under the same deadline.
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) {
            *why = errno == EPIPE ? std::string("the caller closed it")
                                  : "cannot write: " + std::generic_category().message(errno);
            return false;
        }
        // A write may take less than it was offered, so only what was taken counts. With a
        // PIPE_BUF of 4096, 10000 bytes to a pipe go as 4096, 4096 and 1808 if each is taken
        // whole.
        done += static_cast<size_t>(count);
    }
    return true;
}

bool CallerDescriptors::read(int fd, size_t limit, pid_t caller, std::string* text,
                             std::string* why) {
    char buffer[65536];
    Wait wait(fd, POLLIN, caller);
    for (;;) {
        if (!wait.ready(why)) return false;
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count < 0) {
            *why = "cannot read: " + std::generic_category().message(errno);
            return false;
        }
        if (count == 0) return true;
        text->append(buffer, static_cast<size_t>(count));
        // Checked after appending, so on failure `text` may hold up to a buffer more than `limit`.
        // Text already in it counts too, as it is not cleared first.
        if (text->size() > limit) {
            *why = "more than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
}

size_t CallerDescriptors::waiting() { return gWaiting.load(); }

}  // namespace zqfactory
