#include "transport/IdleWatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <binder_host/test_support.h>

#include "support/Mutex.h"
#include "support/SymbolAttributes.h"
#include "transport/Connection.h"

namespace binder_host {
namespace {

// How soon a connection that could get no reader thread is handed its socket again.
constexpr int kRetryMilliseconds = 5;
constexpr int kEventsPerWait = 32;
// How long a transaction runs on a reader thread before its socket is watched. Watching at once
// would cost two epoll_ctl calls per transaction, all on one epoll, which serialises a busy
// service's readers.
constexpr int64_t kLongServeNanoseconds = 1000000;
// While transactions keep running, how often the watcher looks at them. A look that finds one
// young comes back when it turns long; any other is watched at the next look at the latest. Each
// look wakes a thread beside the busy readers: a look every millisecond delayed about one call
// in seventeen.
constexpr int kBusyLookMilliseconds = 10;
// Looks that find none running before the watcher sleeps until a socket stirs.
constexpr int kQuietLooksBeforeSleep = 2;
// The epoll key of the descriptor that wakes a sleeping watcher; connection ids start at 1.
constexpr uint64_t kWakeKey = 0;

int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<uint64_t> wakeups{0};
std::atomic<uint64_t> lastId{0};

class IdleWatcher {
public:
    void keep(uint64_t id, std::shared_ptr<Connection> connection) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        mOpen[id] = std::move(connection);
    }

    void drop(uint64_t id) EXCLUDES(mMutex) {
        // Released outside the lock, after this function returns.
        std::shared_ptr<Connection> removed;
        MutexLock lock(mMutex);
        auto found = mOpen.find(id);
        if (found == mOpen.end()) return;
        removed = std::move(found->second);
        mOpen.erase(found);
    }

    bool watchOnce(int fd, uint64_t id) EXCLUDES(mMutex) {
        const int epoll = epollFd();
        if (epoll < 0) return false;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.u64 = id;
        return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    void unwatch(int fd) {
        const int epoll = mEpoll.load(std::memory_order_acquire);
        if (epoll >= 0) epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    }

    // A transaction started on a reader thread: a watcher that sleeps until a socket stirs
    // starts looking again.
    void serveStarted() EXCLUDES(mMutex) {
        if (!mSleeping.load()) return;
        if (epollFd() < 0) return;
        if (!mSleeping.exchange(false)) return;
        wake();
    }

    void retryLater(uint64_t id) EXCLUDES(mMutex) {
        {
            MutexLock lock(mMutex);
            try {
                mRetries.push_back(id);
            } catch (const std::bad_alloc&) {
                // Left unwatched until its role is next put down.
                return;
            }
        }
        // The watcher may not be running yet, or sleep until a socket stirs: either way it
        // would not look at the retry.
        if (epollFd() < 0) return;
        wake();
    }

private:
    // Ends the watcher's wait, however long it was to be.
    void wake() {
        const int fd = mWake.load(std::memory_order_acquire);
        const uint64_t one = 1;
        if (fd >= 0 && write(fd, &one, sizeof(one)) < 0) {
            // The counter cannot overflow from these writes; nothing else can fail here.
        }
    }

    // The watching thread's epoll descriptor, both made on first use; -1 when they cannot be.
    int epollFd() EXCLUDES(mMutex) {
        const int epoll = mEpoll.load(std::memory_order_acquire);
        if (epoll >= 0) return epoll;
        MutexLock lock(mMutex);
        if (mEpoll.load(std::memory_order_relaxed) >= 0) return mEpoll.load();
        const int made = epoll_create1(EPOLL_CLOEXEC);
        if (made < 0) return -1;
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeKey;
        if (wake < 0 || epoll_ctl(made, EPOLL_CTL_ADD, wake, &event) != 0) {
            if (wake >= 0) close(wake);
            close(made);
            return -1;
        }
        mWake.store(wake, std::memory_order_release);
        try {
            std::thread([this, made] { watch(made); }).detach();
        } catch (const std::system_error&) {
            mWake.store(-1);
            close(wake);
            close(made);
            return -1;
        }
        mEpoll.store(made, std::memory_order_release);
        return made;
    }

    void watch(int epoll) EXCLUDES(mMutex) {
        epoll_event events[kEventsPerWait];
        std::vector<uint64_t> retries;
        std::vector<std::shared_ptr<Connection>> longServes;
        int quietLooks = 0;
        int64_t retryAt = 0;
        // When the first of the young transactions a look found turns long; 0 when none is.
        int64_t longAt = 0;
        for (;;) {
            int timeout = -1;
            if (!mSleeping.load()) {
                timeout = kBusyLookMilliseconds;
                if (longAt != 0) {
                    // Rounded up: a look just before it turns long would find it young.
                    const int64_t due = (longAt - nowNanoseconds() + 999999) / 1000000;
                    timeout = static_cast<int>(std::clamp<int64_t>(due, 0, timeout));
                }
            }
            {
                MutexLock lock(mMutex);
                if (!mRetries.empty()) {
                    if (retryAt == 0) {
                        retryAt = nowNanoseconds() + int64_t{kRetryMilliseconds} * 1000000;
                    }
                    if (timeout < 0) timeout = kRetryMilliseconds;
                }
            }
            const int ready = epoll_wait(epoll, events, kEventsPerWait, timeout);
            wakeups.fetch_add(1, std::memory_order_relaxed);
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.u64 == kWakeKey) {
                    uint64_t count = 0;
                    if (read(mWake.load(), &count, sizeof(count)) < 0) {
                        // Already drained by an earlier wake-up.
                    }
                    continue;
                }
                if (std::shared_ptr<Connection> connection = find(events[i].data.u64)) {
                    connection->idleSocketReady();
                }
            }
            if (!mSleeping.load()) {
                // A look that comes back for a transaction turned long leaves the young ones it
                // finds to the next regular look, and counts neither way towards sleeping: a
                // service busy with short transactions is looked at about twice per interval.
                const bool cameBack = longAt != 0 && nowNanoseconds() >= longAt;
                int64_t youngTurnLongAt = 0;
                const bool running = findLongServes(&longServes, &youngTurnLongAt);
                for (const std::shared_ptr<Connection>& connection : longServes) {
                    connection->watchDuringLongServe();
                }
                longServes.clear();
                longAt = cameBack ? 0 : youngTurnLongAt;
                if (!cameBack) quietLooks = running ? 0 : quietLooks + 1;
                if (quietLooks >= kQuietLooksBeforeSleep) {
                    quietLooks = 0;
                    mSleeping.store(true);
                    // A transaction that started before the watcher said it sleeps was missed
                    // by the look; one that starts after it wakes the watcher.
                    if (findLongServes(&longServes, &longAt)) mSleeping.store(false);
                    longServes.clear();
                }
            }
            if (retryAt == 0 || nowNanoseconds() < retryAt) continue;
            retryAt = 0;
            {
                MutexLock lock(mMutex);
                retries.swap(mRetries);
            }
            for (uint64_t id : retries) {
                if (std::shared_ptr<Connection> connection = find(id)) {
                    connection->watchIdleSocketAgain();
                }
            }
            retries.clear();
        }
    }

    // Whether a transaction runs on a reader thread anywhere; those that have run long enough
    // to have their sockets watched go to `found`, and `longAt` says when the first of the
    // others turns long (0 when there are none).
    bool findLongServes(std::vector<std::shared_ptr<Connection>>* found, int64_t* longAt)
        EXCLUDES(mMutex) {
        const int64_t startedBefore = nowNanoseconds() - kLongServeNanoseconds;
        bool running = false;
        *longAt = 0;
        MutexLock lock(mMutex);
        for (const auto& [id, connection] : mOpen) {
            const int64_t since = connection->servingSince();
            if (since == 0) continue;
            running = true;
            if (since > startedBefore) {
                const int64_t turnsLong = since + kLongServeNanoseconds;
                if (*longAt == 0 || turnsLong < *longAt) *longAt = turnsLong;
                continue;
            }
            try {
                found->push_back(connection);
            } catch (const std::bad_alloc&) {
                // Looked at again the next time.
            }
        }
        return running;
    }

    std::shared_ptr<Connection> find(uint64_t id) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        auto found = mOpen.find(id);
        return found != mOpen.end() ? found->second : nullptr;
    }

    Mutex mMutex;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> mOpen GUARDED_BY(mMutex);
    std::vector<uint64_t> mRetries GUARDED_BY(mMutex);
    std::atomic<int> mEpoll{-1};
    // Written to wake a watcher that sleeps until a socket stirs.
    std::atomic<int> mWake{-1};
    // No transaction ran on a reader thread at the watcher's last looks: it has stopped looking.
    std::atomic<bool> mSleeping{true};
};

IdleWatcher& idleWatcher() {
    // Never destroyed: its thread may outlive static objects.
    static auto* instance = new IdleWatcher();
    return *instance;
}

}  // namespace

uint64_t newConnectionId() { return lastId.fetch_add(1, std::memory_order_relaxed) + 1; }
void keepOpen(uint64_t id, std::shared_ptr<Connection> connection) {
    idleWatcher().keep(id, std::move(connection));
}
void stopKeepingOpen(uint64_t id) { idleWatcher().drop(id); }
bool watchSocketOnce(int fd, uint64_t id) { return idleWatcher().watchOnce(fd, id); }
void unwatchSocket(int fd) { idleWatcher().unwatch(fd); }
void retryIdleSocket(uint64_t id) { idleWatcher().retryLater(id); }
int64_t serveStartTime() {
    const int64_t now = nowNanoseconds();
    return now != 0 ? now : 1;
}
void noteServeStarted() { idleWatcher().serveStarted(); }

}  // namespace binder_host

BINDER_API uint64_t AHost_getIdleWatchWakeups(void) {
    return binder_host::wakeups.load(std::memory_order_relaxed);
}
