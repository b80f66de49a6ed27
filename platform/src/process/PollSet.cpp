#include "process/PollSet.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

namespace binder_host {
namespace {

// The key of the event descriptor; connection ids start at 1.
constexpr uint64_t kWakeKey = 0;
// One event at a time, so that each goes to a thread that serves it.
constexpr uint32_t kArmed = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

}  // namespace

PollSet::PollSet() : mEpoll(epoll_create1(EPOLL_CLOEXEC)) {
    if (mEpoll < 0) return;
    mWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    // Edge-triggered: each wake reaches one waiting thread, and a thread that finds more work
    // queued wakes the next.
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = kWakeKey;
    if (mWake >= 0 && epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake, &event) != 0) {
        close(mWake);
        mWake = -1;
    }
}

uint64_t PollSet::add(int fd, std::shared_ptr<PollTarget> target) {
    if (mEpoll < 0) return 0;
    const uint64_t id = mLastId.fetch_add(1, std::memory_order_relaxed) + 1;
    Shard& shard = shardOf(id);
    {
        MutexLock lock(shard.mutex);
        try {
            shard.targets.emplace(id, std::move(target));
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.u64 = id;
    if (epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        std::shared_ptr<PollTarget> removed;
        MutexLock lock(shard.mutex);
        auto found = shard.targets.find(id);
        removed = std::move(found->second);
        shard.targets.erase(found);
        return 0;
    }
    return id;
}

bool PollSet::arm(int fd, uint64_t id) {
    epoll_event event{};
    event.events = kArmed;
    event.data.u64 = id;
    return epoll_ctl(mEpoll, EPOLL_CTL_MOD, fd, &event) == 0;
}

void PollSet::disarm(int fd, uint64_t id) {
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.u64 = id;
    epoll_ctl(mEpoll, EPOLL_CTL_MOD, fd, &event);
}

void PollSet::remove(int fd, uint64_t id) {
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr);
    // Let go of outside the lock, and after this returns: it may be the target's last holder.
    std::shared_ptr<PollTarget> removed;
    Shard& shard = shardOf(id);
    MutexLock lock(shard.mutex);
    auto found = shard.targets.find(id);
    if (found == shard.targets.end()) return;
    removed = std::move(found->second);
    shard.targets.erase(found);
}

void PollSet::wake() {
    const uint64_t one = 1;
    if (mWake >= 0 && write(mWake, &one, sizeof(one)) < 0) {
        // Only a counter at its limit refuses, and then a wake is pending anyway.
    }
}

PollSet::Event PollSet::wait(int timeoutMilliseconds, std::shared_ptr<PollTarget>* target) {
    epoll_event event{};
    int ready = 0;
    do {
        ready = epoll_wait(mEpoll, &event, 1, timeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return Event::kTimeout;
    mWakeups.fetch_add(1, std::memory_order_relaxed);
    // epoll_event is packed on x86_64: its key is copied out before anything binds a reference
    // to it.
    const uint64_t key = event.data.u64;
    if (key == kWakeKey) {
        uint64_t count = 0;
        if (read(mWake, &count, sizeof(count)) < 0) {
            // Another thread drained it first.
        }
        return Event::kWork;
    }
    Shard& shard = shardOf(key);
    MutexLock lock(shard.mutex);
    auto found = shard.targets.find(key);
    if (found == shard.targets.end()) return Event::kWork;
    *target = found->second;
    return Event::kTarget;
}

}  // namespace binder_host
