/*
 * Keeps a shared reference to each open connection under its id, and lets one detached thread wait
 * on the idle sockets with epoll. Arming a socket puts the connection's id, not a pointer, into
 * the epoll event; when it fires, the thread looks the id up and calls the connection with no lock
 * held. An id dropped in the meantime is simply not found. Connections queued for a retry are
 * asked to watch their socket again after a short quiet wait. The map and the retry list share one
 * mutex.
 */
#include "IdleWatcher.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <binder_host/test_support.h>

#include "Connection.h"
#include "Export.h"
#include "Mutex.h"

namespace binder_host {
namespace {

// How soon a connection that could get no reader thread is handed its socket again.
constexpr int kRetryMilliseconds = 5;
constexpr int kEventsPerWait = 32;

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

    // `added` tells whether `fd` is in the epoll set already. A one-shot entry that has fired
    // stays in the set disarmed, so arming it again takes MOD; ADD would fail with EEXIST.
    bool watchOnce(int fd, uint64_t id, bool added) EXCLUDES(mMutex) {
        const int epoll = epollFd();
        if (epoll < 0) return false;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        event.data.u64 = id;
        return epoll_ctl(epoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
    }

    void unwatch(int fd) {
        const int epoll = mEpoll.load(std::memory_order_acquire);
        if (epoll < 0) return;
        // Hang-up and errors are always reported; one-shot, they come at most once more.
        epoll_event event{};
        // The zeroed event carries id 0, while newConnectionId() starts at 1, so a late hang-up
        // finds no connection to call.
        event.events = EPOLLONESHOT;
        epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
    }

    void forget(int fd) {
        const int epoll = mEpoll.load(std::memory_order_acquire);
        if (epoll >= 0) epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    }

    void retryLater(uint64_t id) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        try {
            mRetries.push_back(id);
        } catch (const std::bad_alloc&) {
            // Left unwatched until its role is next put down.
        }
    }

private:
    // The watching thread's epoll descriptor, both made on first use; -1 when they cannot be.
    int epollFd() EXCLUDES(mMutex) {
        const int epoll = mEpoll.load(std::memory_order_acquire);
        if (epoll >= 0) return epoll;
        MutexLock lock(mMutex);
        // Another thread may have made it between the check above and taking the lock.
        if (mEpoll.load(std::memory_order_relaxed) >= 0) return mEpoll.load();
        const int made = epoll_create1(EPOLL_CLOEXEC);
        if (made < 0) return -1;
        try {
            // The thread gets the descriptor as an argument because mEpoll is stored only once the
            // thread exists. If it cannot start, mEpoll stays -1 and the next call tries again.
            std::thread([this, made] { watch(made); }).detach();
        } catch (const std::system_error&) {
            close(made);
            return -1;
        }
        mEpoll.store(made, std::memory_order_release);
        return made;
    }

    void watch(int epoll) EXCLUDES(mMutex) {
        epoll_event events[kEventsPerWait];
        std::vector<uint64_t> retries;
        for (;;) {
            int timeout = -1;
            {
                MutexLock lock(mMutex);
                if (!mRetries.empty()) timeout = kRetryMilliseconds;
            }
            const int ready = epoll_wait(epoll, events, kEventsPerWait, timeout);
            // Counts each return of the wait, timeouts and interruptions included.
            wakeups.fetch_add(1, std::memory_order_relaxed);
            for (int i = 0; i < ready; ++i) {
                // The shared pointer keeps the connection alive through the call, even if drop()
                // takes it out of the map meanwhile.
                if (std::shared_ptr<Connection> connection = find(events[i].data.u64)) {
                    connection->idleSocketReady();
                }
            }
            // Retries run only after a wait that timed out; after events, or a -1 from an
            // interrupted wait, the thread waits again first.
            if (ready != 0) continue;
            {
                MutexLock lock(mMutex);
                // `retries` is empty here, so the swap empties the shared list. Ids added while
                // the loop below runs wait for the next round.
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

    std::shared_ptr<Connection> find(uint64_t id) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        auto found = mOpen.find(id);
        return found != mOpen.end() ? found->second : nullptr;
    }

    Mutex mMutex;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> mOpen GUARDED_BY(mMutex);
    std::vector<uint64_t> mRetries GUARDED_BY(mMutex);
    std::atomic<int> mEpoll{-1};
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
bool watchSocketOnce(int fd, uint64_t id, bool added) {
    return idleWatcher().watchOnce(fd, id, added);
}
void unwatchSocket(int fd) { idleWatcher().unwatch(fd); }
void forgetSocket(int fd) { idleWatcher().forget(fd); }
void retryIdleSocket(uint64_t id) { idleWatcher().retryLater(id); }

}  // namespace binder_host

BINDER_API uint64_t AHost_getIdleWatchWakeups(void) {
    return binder_host::wakeups.load(std::memory_order_relaxed);
}
