// The platform's mutex and condition, annotated so that clang's -Wthread-safety checks which
// data each lock guards and which functions expect it held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define BINDER_HOST_LOCKS(x) __attribute__((x))
#else
#define BINDER_HOST_LOCKS(x)
#endif

#define CAPABILITY(name) BINDER_HOST_LOCKS(capability(name))
#define SCOPED_CAPABILITY BINDER_HOST_LOCKS(scoped_lockable)
#define GUARDED_BY(lock) BINDER_HOST_LOCKS(guarded_by(lock))
#define PT_GUARDED_BY(lock) BINDER_HOST_LOCKS(pt_guarded_by(lock))
#define ACQUIRE(...) BINDER_HOST_LOCKS(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BINDER_HOST_LOCKS(release_capability(__VA_ARGS__))
#define REQUIRES(...) BINDER_HOST_LOCKS(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) BINDER_HOST_LOCKS(locks_excluded(__VA_ARGS__))

namespace binder_host {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mNative.lock(); }
    void unlock() RELEASE() { mNative.unlock(); }

private:
    friend class Condition;
    std::mutex mNative;
};

// Holds a mutex for its scope; may let it go early and take it again.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mMutex(mutex) { mMutex.lock(); }
    ~MutexLock() RELEASE() {
        if (mHeld) mMutex.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() {
        mMutex.unlock();
        mHeld = false;
    }
    void lock() ACQUIRE() {
        mMutex.lock();
        mHeld = true;
    }

private:
    Mutex& mMutex;
    bool mHeld = true;
};

class Condition {
public:
    // Lets the mutex go while it waits; held again on return. Wakes may be spurious.
    void wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> native(mutex.mNative, std::adopt_lock);
        mCondition.wait(native);
        native.release();
    }
    // False when the time ran out.
    template <typename Rep, typename Period>
    bool waitFor(Mutex& mutex, std::chrono::duration<Rep, Period> time) REQUIRES(mutex) {
        std::unique_lock<std::mutex> native(mutex.mNative, std::adopt_lock);
        const bool woken = mCondition.wait_for(native, time) == std::cv_status::no_timeout;
        native.release();
        return woken;
    }
    void notifyOne() { mCondition.notify_one(); }
    void notifyAll() { mCondition.notify_all(); }

private:
    std::condition_variable mCondition;
};

}  // namespace binder_host
