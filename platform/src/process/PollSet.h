// The poll of every connection of the process: one epoll set that the idle binder threads wait
// on together, each for one event. The kernel hands an event to one waiting thread, and a socket
// is armed for one event at a time (EPOLLONESHOT), so the thread that gets it reads that
// connection alone and arms it again when it is done; a call still costs one wake-up, on the
// thread that then serves it. Work queued for binder threads wakes one waiting thread the same
// way, through an event descriptor in the set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "support/Mutex.h"

namespace binder_host {

// What a socket in the set belongs to.
class PollTarget {
public:
    // Run by the thread the socket's event went to.
    virtual void pollReady() = 0;
    // A transaction the target's binder thread serves with the socket unwatched has run long:
    // the socket is to be watched from now on, so that what else comes is read meanwhile.
    virtual void serveRunsLong() = 0;

protected:
    ~PollTarget() = default;
};

class PollSet {
public:
    PollSet();
    PollSet(const PollSet&) = delete;
    PollSet& operator=(const PollSet&) = delete;

    // The epoll descriptor, readable while anything in the set is ready; -1 when it could not
    // be made.
    int fd() const { return mEpoll; }

    // Adds `fd` for `target`, unarmed; the set keeps the target alive until remove(). 0 when it
    // cannot be added (out of memory, or past the user's limit of watched descriptors).
    uint64_t add(int fd, std::shared_ptr<PollTarget> target);
    // Arms `fd` for one event: it becomes readable, or its peer hangs up.
    bool arm(int fd, uint64_t id);
    // Disarms `fd`; an event already on its way still comes.
    void disarm(int fd, uint64_t id);
    // Takes `fd` out of the set; the target is let go after this returns.
    void remove(int fd, uint64_t id);

    // Wakes one waiting thread: work was queued.
    void wake();

    enum class Event {
        // Nothing came in the time given.
        kTimeout,
        // Work was queued, or an event came for a target gone since.
        kWork,
        // `target` is ready; the caller holds a reference to it.
        kTarget,
    };
    // Waits up to `timeoutMilliseconds` (-1 for ever) for one event.
    Event wait(int timeoutMilliseconds, std::shared_ptr<PollTarget>* target);

    uint64_t wakeups() const { return mWakeups.load(std::memory_order_relaxed); }

private:
    // Targets by id, in shards: every event looks its target up, on whichever thread it went to.
    static constexpr size_t kShards = 16;
    struct Shard {
        Mutex mutex;
        std::unordered_map<uint64_t, std::shared_ptr<PollTarget>> targets GUARDED_BY(mutex);
    };
    Shard& shardOf(uint64_t id) { return mShardArray[id % kShards]; }

    const int mEpoll;
    int mWake = -1;
    std::atomic<uint64_t> mLastId{0};
    std::atomic<uint64_t> mWakeups{0};
    Shard mShardArray[kShards];
};

}  // namespace binder_host
