/*
 * Calls died() on a dead connection's binders once, however many threads ask: the first tell()
 * claims the work under the mutex, and other callers sleep on the condition until mTold is set.
 */
#include "transport/DeathNotice.h"

#include <new>
#include <utility>

#include "transport/SocketBinder.h"

namespace binder_host {
namespace {

class DeathJob final : public BinderJob {
public:
    explicit DeathJob(std::shared_ptr<DeathNotice> notice) : mNotice(std::move(notice)) {}
    void run() override {
        mNotice->tell();
        delete this;
    }

private:
    ~DeathJob() = default;
    const std::shared_ptr<DeathNotice> mNotice;
};

}  // namespace

DeathNotice::~DeathNotice() {
    for (SocketBinder* binder : mBinders) AIBinder_decStrong(binder);
}

void DeathNotice::tell() {
    {
        MutexLock lock(mMutex);
        // Another thread tells them: this one waits until it has.
        if (mTelling) {
            while (!mTold) mToldChanged.wait(mMutex);
            return;
        }
        mTelling = true;
    }
    // Runs without the lock, so a slow recipient cannot hold waitUntilTold() past its bound;
    // mBinders stays unchanged after construction.
    for (SocketBinder* binder : mBinders) binder->died();
    MutexLock lock(mMutex);
    mTold = true;
    mToldChanged.notifyAll();
}

void DeathNotice::waitUntilTold(std::chrono::milliseconds bound) {
    // Fixed up front, so early wake-ups do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    MutexLock lock(mMutex);
    while (!mTold) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero()) return;
        mToldChanged.waitFor(mMutex, left);
    }
}

BinderJob* DeathNotice::job(std::shared_ptr<DeathNotice> notice) {
    // Null when memory runs out.
    return new (std::nothrow) DeathJob(std::move(notice));
}

}  // namespace binder_host
