// One thread sleeps until another tells it to go on. Built on a futex word so that the thread
// that signals touches nothing but the word, and makes a wake-up call only when the other one
// really sleeps.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "support/ThreadOwned.h"

namespace binder_host {

class WakeEvent {
public:
    // Made ready for one more wait, by the thread that waits. A signal meant for an earlier
    // wait may still land after it: waiters look at what they wait for again when woken.
    // An exchange, not a store: a signal that landed just before is read rather than
    // overwritten unseen, so what its thread wrote before it is seen by what follows.
    void reset() { mState.exchange(kPending, std::memory_order_acquire); }

    // Returns once signal() has been called; what the signalling thread wrote before is seen.
    void wait() {
        uint32_t state = mState.load(std::memory_order_acquire);
        while (state != kSignalled) {
            if (state == kPending &&
                !mState.compare_exchange_strong(state, kSleeping, std::memory_order_acquire)) {
                continue;
            }
            syscall(SYS_futex, &mState, FUTEX_WAIT_PRIVATE, kSleeping, nullptr, nullptr, 0);
            state = mState.load(std::memory_order_acquire);
        }
    }

    void signal() {
        if (mState.exchange(kSignalled, std::memory_order_acq_rel) == kSleeping) {
            syscall(SYS_futex, &mState, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
    }

private:
    static constexpr uint32_t kPending = 0;
    static constexpr uint32_t kSleeping = 1;
    static constexpr uint32_t kSignalled = 2;

    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                      std::atomic<uint32_t>::is_always_lock_free,
                  "the futex word is the atomic itself");
    std::atomic<uint32_t> mState{kPending};
};

// This thread's event, the one it waits on whatever it waits for; null when none can be had.
// Events are never freed, so a late signal is harmless, but it may wake a later wait: every
// waiter checks what it waits for.
inline WakeEvent* thisThreadWakeEvent() { return ThreadOwned<WakeEvent>::mine(); }

}  // namespace binder_host
