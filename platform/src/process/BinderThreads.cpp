#include "process/BinderThreads.h"

#include <android/binder_process.h>
#include <binder_host/test_support.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "process/PollSet.h"
#include "support/Mutex.h"
#include "support/SymbolAttributes.h"
#include "support/ThreadStart.h"

namespace binder_host {
namespace {

// A transaction served with its socket unwatched has the socket watched once it has run this
// long, should something else come meanwhile (most end far sooner).
constexpr int64_t kLongServeNanoseconds = 1000000;
// While such transactions keep running, how often a waiting thread looks at them. A look that
// finds one young comes back when it turns long; each look wakes a thread beside the busy ones,
// so they are few: a look every millisecond would wake one for about one call in twenty.
constexpr int64_t kLookNanoseconds = 10000000;
// Looks that find none running before the looking stops until one starts.
constexpr int kQuietLooksBeforeSleep = 2;

int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

thread_local bool tOnBinderThread = false;

// What the other threads may need to know of a binder thread: what it serves with its socket
// unwatched, for the thread that looks at long serves. It is touched by its own thread on every
// call and by others only now and then, so each thread has one of its own.
struct ThreadSlot {
    Mutex mutex;
    std::weak_ptr<PollTarget> target GUARDED_BY(mutex);
    int64_t since GUARDED_BY(mutex) = 0;
    bool told GUARDED_BY(mutex) = false;
};
thread_local ThreadSlot* tSlot = nullptr;
// This thread's turn to look at the serves running with their sockets unwatched: it keeps the
// turn while it waits and reads, and hands it on when it goes to serve.
thread_local bool tLooks = false;

class BinderThreads {
public:
    PollSet& poll() { return mPoll; }

    void queue(BinderJob* job) EXCLUDES(mMutex) {
        {
            MutexLock lock(mMutex);
            job->mNext = nullptr;
            if (mLast != nullptr) {
                mLast->mNext = job;
            } else {
                mFirst = job;
            }
            mLast = job;
            mQueued.fetch_add(1);
        }
        // One waiting thread takes it; with none waiting, one more may be started for it. (Else
        // the next thread done with a transaction, or with staying on its connection, takes
        // it.)
        mPoll.wake();
        if (mWaiting.load() == 0) grow();
    }

    // Runs the first queued job; false when there is none.
    bool runOneJob() EXCLUDES(mMutex) {
        if (mQueued.load() == 0) return false;
        BinderJob* job = nullptr;
        bool more = false;
        {
            MutexLock lock(mMutex);
            job = mFirst;
            if (job == nullptr) return false;
            mFirst = job->mNext;
            if (mFirst == nullptr) mLast = nullptr;
            mQueued.fetch_sub(1);
            more = mFirst != nullptr;
        }
        // The next job goes to another waiting thread rather than waiting for this one.
        if (more) mPoll.wake();
        beforeServing();
        job->run();
        return true;
    }

    void beforeServing() {
        if (tLooks) {
            tLooks = false;
            mLongServeWatcher.store(false);
            // Another waiting thread takes the turn.
            if (mLooking.load() && mWaiting.load() != 0) mPoll.wake();
        }
        // With none left waiting, one more starts while the pool may grow. Else the next thread
        // to finish its transaction waits on the poll instead of staying where it was.
        if (mWaiting.load(std::memory_order_relaxed) != 0) return;
        if (mMayGrow.load(std::memory_order_relaxed)) grow();
    }

    // Waits for one event and handles it; false when nothing came in the time. `counted`: the
    // thread already counts as waiting. While transactions run with their sockets unwatched,
    // one waiting thread looks at them now and then.
    bool waitOnce(int timeoutMilliseconds, bool counted = false) {
        std::shared_ptr<PollTarget> target;
        int timeout = timeoutMilliseconds;
        if (!tLooks && timeoutMilliseconds != 0 && mLooking.load() &&
            !mLongServeWatcher.exchange(true)) {
            tLooks = true;
        }
        const bool watches = tLooks;
        if (watches) {
            // Rounded up: a look just before a serve turns long would find it young.
            const int64_t due = (mNextLookAt.load() - nowNanoseconds() + 999999) / 1000000;
            timeout = static_cast<int>(std::clamp<int64_t>(due, 0, kLookNanoseconds / 1000000));
        }
        if (!counted) mWaiting.fetch_add(1);
        const PollSet::Event event = mPoll.wait(timeout, &target);
        mWaiting.fetch_sub(1);
        if (watches && nowNanoseconds() >= mNextLookAt.load()) {
            look();
            if (!mLooking.load()) {
                tLooks = false;
                mLongServeWatcher.store(false);
            }
        }
        if (event == PollSet::Event::kTarget) target->pollReady();
        return event != PollSet::Event::kTimeout;
    }

    void serveBegins(const std::weak_ptr<PollTarget>& target) EXCLUDES(mSlotsMutex) {
        ThreadSlot* slot = threadSlot();
        if (slot == nullptr) return;
        {
            MutexLock lock(slot->mutex);
            slot->target = target;
            slot->since = nowNanoseconds();
            slot->told = false;
        }
        // Looks stopped while nothing ran: a waiting thread starts them again.
        if (!mLooking.load(std::memory_order_relaxed) && !mLooking.exchange(true)) {
            mNextLookAt.store(nowNanoseconds() + kLongServeNanoseconds);
            mPoll.wake();
        }
    }

    void serveEnds() {
        ThreadSlot* slot = tSlot;
        if (slot == nullptr) return;
        MutexLock lock(slot->mutex);
        slot->target.reset();
        slot->since = 0;
    }

    // Another thread must wait on the poll while this one stays, for the other connections.
    bool mayStay() const { return mWaiting.load() != 0; }

    // `counted`: a thread just started, counted as waiting from its start.
    [[noreturn]] void serve(bool counted) {
        tOnBinderThread = true;
        for (;;) {
            if (mQueued.load() != 0) {
                if (counted) mWaiting.fetch_sub(1);
                counted = false;
                if (runOneJob()) continue;
            }
            waitOnce(-1, counted);
            counted = false;
        }
    }

    bool setMaxThreads(uint32_t count) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        // Shrinking below the threads already running is not possible (the one the start made
        // is not counted, as on a device).
        if (mThreads > 0 && count < mThreads - 1) return false;
        mMaxThreads = count;
        updateMayGrow();
        return true;
    }

    void start() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        if (mStarted) return;
        mStarted = true;
        mServed.store(true);
        updateMayGrow();
        // One thread; more start as work finds no thread waiting.
        spawn();
    }

    bool started() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        return mStarted;
    }

    [[noreturn]] void join() EXCLUDES(mMutex) {
        {
            MutexLock lock(mMutex);
            ++mJoined;
            mServed.store(true);
        }
        serve(false);
    }

    binder_status_t setupPolling(int* fd) {
        if (mPoll.fd() < 0) return STATUS_UNKNOWN_ERROR;
        mServed.store(true);
        *fd = mPoll.fd();
        return STATUS_OK;
    }

    binder_status_t handlePolledCommands() {
        const bool outer = tOnBinderThread;
        tOnBinderThread = true;
        while (runOneJob() || waitOnce(0)) {
        }
        tOnBinderThread = outer;
        return STATUS_OK;
    }

    bool served() const { return mServed.load(std::memory_order_relaxed); }

private:
    // Starts one more thread when none waits; false when none could be.
    bool grow() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        // Another may have started one meanwhile.
        if (mWaiting.load() != 0) return true;
        return spawn();
    }

    ThreadSlot* threadSlot() EXCLUDES(mSlotsMutex) {
        if (tSlot != nullptr) return tSlot;
        // Binder threads live as long as the process: so does each slot.
        auto* slot = new (std::nothrow) ThreadSlot();
        if (slot == nullptr) return nullptr;
        MutexLock lock(mSlotsMutex);
        try {
            mSlots.push_back(slot);
        } catch (const std::bad_alloc&) {
            delete slot;
            return nullptr;
        }
        tSlot = slot;
        return slot;
    }

    // A look at the serves running with their sockets unwatched, by the thread whose turn it
    // is: those that have run long are told, and the next look is set.
    void look() {
        const int64_t now = nowNanoseconds();
        int64_t youngTurnLongAt = 0;
        const bool running = tellLongServes(now, &youngTurnLongAt);
        int64_t next = now + kLookNanoseconds;
        if (youngTurnLongAt != 0 && youngTurnLongAt < next) next = youngTurnLongAt;
        mNextLookAt.store(next);
        mQuietLooks = running ? 0 : mQuietLooks + 1;
        if (mQuietLooks < kQuietLooksBeforeSleep) return;
        mQuietLooks = 0;
        mLooking.store(false);
        // A serve that began before the looking stopped was missed: it looks again.
        int64_t young = 0;
        if (tellLongServes(now, &young)) mLooking.store(true);
    }

    // Tells the targets of the serves that have run long, once each; whether any runs, and
    // when the first of the young ones turns long (0 when none is young).
    bool tellLongServes(int64_t now, int64_t* youngTurnLongAt) EXCLUDES(mSlotsMutex) {
        const int64_t startedBefore = now - kLongServeNanoseconds;
        bool running = false;
        std::vector<std::shared_ptr<PollTarget>> longServes;
        {
            MutexLock lock(mSlotsMutex);
            for (ThreadSlot* slot : mSlots) {
                MutexLock slotLock(slot->mutex);
                if (slot->since == 0 || slot->told) continue;
                running = true;
                if (slot->since > startedBefore) {
                    const int64_t turnsLong = slot->since + kLongServeNanoseconds;
                    if (*youngTurnLongAt == 0 || turnsLong < *youngTurnLongAt) {
                        *youngTurnLongAt = turnsLong;
                    }
                    continue;
                }
                std::shared_ptr<PollTarget> target = slot->target.lock();
                if (target == nullptr) continue;
                try {
                    longServes.push_back(std::move(target));
                } catch (const std::bad_alloc&) {
                    // Looked at again the next time.
                    continue;
                }
                slot->told = true;
            }
        }
        for (const std::shared_ptr<PollTarget>& target : longServes) target->serveRunsLong();
        return running;
    }

    // The thread the start makes comes on top of the maximum, as on a device: a maximum of 0
    // still serves one transaction at a time.
    uint32_t threadsWanted() const REQUIRES(mMutex) { return mMaxThreads + 1; }
    void updateMayGrow() REQUIRES(mMutex) {
        mMayGrow.store(mStarted && mThreads < threadsWanted());
    }

    bool spawn() REQUIRES(mMutex) {
        if (!mStarted || mThreads >= threadsWanted()) return false;
        // Binder threads live as long as the process, as on a device. Counted as waiting until
        // they wait, so that a burst does not start one for each of its transactions.
        mWaiting.fetch_add(1);
        if (!startDetachedThread([this] { serve(true); })) {
            // The work waits for the threads there are; a later one tries again.
            mWaiting.fetch_sub(1);
            return false;
        }
        ++mThreads;
        updateMayGrow();
        return true;
    }

    PollSet mPoll;
    // A waiting thread has the turn to look at the serves running with their sockets unwatched.
    std::atomic<bool> mLongServeWatcher{false};
    // Looks go on, and when the next is due; kept by the thread whose turn it is.
    std::atomic<bool> mLooking{false};
    std::atomic<int64_t> mNextLookAt{0};
    int mQuietLooks = 0;
    Mutex mSlotsMutex;
    std::vector<ThreadSlot*> mSlots GUARDED_BY(mSlotsMutex);
    Mutex mMutex;
    BinderJob* mFirst GUARDED_BY(mMutex) = nullptr;
    BinderJob* mLast GUARDED_BY(mMutex) = nullptr;
    // Changed under the lock; read without it.
    std::atomic<uint32_t> mQueued{0};
    // Threads waiting on the poll now, or started and about to.
    std::atomic<uint32_t> mWaiting{0};
    // The pool is started and below its size: read by every thread about to serve.
    std::atomic<bool> mMayGrow{false};
    // Some thread runs queued work: the pool started, a thread joined, or commands are polled.
    std::atomic<bool> mServed{false};
    uint32_t mThreads GUARDED_BY(mMutex) = 0;
    uint32_t mJoined GUARDED_BY(mMutex) = 0;
    bool mStarted GUARDED_BY(mMutex) = false;
    uint32_t mMaxThreads GUARDED_BY(mMutex) = kDefaultMaxBinderThreads;
};

// Never destroyed: binder threads use it until the process ends.
BinderThreads& binderThreads() {
    static auto* instance = new BinderThreads();
    return *instance;
}

}  // namespace

void queueBinderWork(BinderJob* job) { binderThreads().queue(job); }
bool onBinderThread() { return tOnBinderThread; }
bool hasBinderThreads() { return binderThreads().served(); }
void beforeServing() {
    if (tOnBinderThread) binderThreads().beforeServing();
}
PollSet& processPoll() { return binderThreads().poll(); }
void serveBegins(const std::weak_ptr<PollTarget>& target) { binderThreads().serveBegins(target); }
void serveEnds() { binderThreads().serveEnds(); }
bool mayStay() { return binderThreads().mayStay(); }
bool setMaxBinderThreads(uint32_t count) { return binderThreads().setMaxThreads(count); }
void startBinderThreads() { binderThreads().start(); }
bool binderThreadsStarted() { return binderThreads().started(); }
void joinBinderThreads() { binderThreads().join(); }

}  // namespace binder_host

BINDER_API bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return binder_host::setMaxBinderThreads(numThreads);
}

BINDER_API void ABinderProcess_startThreadPool(void) { binder_host::startBinderThreads(); }

BINDER_API bool ABinderProcess_isThreadPoolStarted(void) {
    return binder_host::binderThreadsStarted();
}

BINDER_API void ABinderProcess_joinThreadPool(void) { binder_host::joinBinderThreads(); }

BINDER_API binder_status_t ABinderProcess_setupPolling(int* fd) {
    if (fd == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder_host::binderThreads().setupPolling(fd);
}

BINDER_API binder_status_t ABinderProcess_handlePolledCommands(void) {
    return binder_host::binderThreads().handlePolledCommands();
}

BINDER_API uint64_t AHost_getPollWakeups(void) { return binder_host::processPoll().wakeups(); }
