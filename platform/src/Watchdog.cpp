#include "Watchdog.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Connection.h"
#include "Mutex.h"

namespace binder_host {
namespace {

std::atomic<uint64_t> ticks{0};

class Watchdog {
public:
    void add(std::shared_ptr<Connection> connection) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        mConnections.push_back(std::move(connection));
        if (!mRunning) {
            try {
                std::thread([this] { watch(); }).detach();
                mRunning = true;
            } catch (const std::system_error&) {
                // Tried again with the next connection; until then, readers start only when
                // a connection asks for one.
            }
        }
    }

    void remove(const Connection* connection) EXCLUDES(mMutex) {
        std::shared_ptr<Connection> removed;
        MutexLock lock(mMutex);
        for (auto it = mConnections.begin(); it != mConnections.end(); ++it) {
            if (it->get() == connection) {
                // Released outside the lock, after this function returns.
                removed = std::move(*it);
                *it = std::move(mConnections.back());
                mConnections.pop_back();
                break;
            }
        }
        // The last one gone, the thread ends now rather than at its next look.
        if (mConnections.empty()) mEmptied.notifyOne();
    }

private:
    void watch() EXCLUDES(mMutex) {
        std::vector<std::shared_ptr<Connection>> connections;
        MutexLock lock(mMutex);
        for (;;) {
            if (!mConnections.empty()) mEmptied.waitFor(mMutex, kWatchInterval);
            if (mConnections.empty()) {
                mRunning = false;
                return;
            }
            connections = mConnections;
            lock.unlock();
            const uint64_t tick = ticks.fetch_add(1, std::memory_order_relaxed) + 1;
            for (const std::shared_ptr<Connection>& connection : connections) {
                connection->watch(tick);
            }
            connections.clear();
            lock.lock();
        }
    }

    Mutex mMutex;
    Condition mEmptied;
    std::vector<std::shared_ptr<Connection>> mConnections GUARDED_BY(mMutex);
    bool mRunning GUARDED_BY(mMutex) = false;
};

Watchdog& watchdog() {
    // Never destroyed: its thread may outlive static objects.
    static auto* instance = new Watchdog();
    return *instance;
}

}  // namespace

uint64_t watchdogTick() { return ticks.load(std::memory_order_relaxed); }
void watchConnection(std::shared_ptr<Connection> connection) {
    watchdog().add(std::move(connection));
}
void stopWatching(const Connection* connection) { watchdog().remove(connection); }

}  // namespace binder_host
