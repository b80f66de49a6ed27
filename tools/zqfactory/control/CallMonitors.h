// Live monitors of a simulator's calls. The service carries a hub as its binder's extension; a
// monitor hands the hub a binder of its own, and the calls, once answered, are sent to it as
// their journal entries in JSON.
//
// A call never waits for a monitor: it only queues its entry for each one, and a thread per
// monitor sends what has queued in one transaction, and the next batch once the monitor has
// taken it. A monitor that falls behind by more than kMaxPending calls (or kMaxPendingBytes)
// misses the newer ones and is told how many; a monitor that goes away is dropped when its death is
// told or a send to it fails, and costs the service nothing after.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include "control/CallJournal.h"

namespace zqfactory {

class CallMonitors {
public:
    static constexpr size_t kMaxPending = 256;
    static constexpr size_t kMaxPendingBytes = size_t{256} << 10;
    // Entries larger than this (a call that carried a megabyte) are shown without their
    // arguments and result, which a transaction could not carry to the monitor.
    static constexpr size_t kMaxEntryBytes = size_t{32} << 10;
    // What one transaction to a monitor carries at most.
    static constexpr size_t kMaxBatch = 16;
    static constexpr size_t kMaxBatchBytes = size_t{16} << 10;
    // A queue slot keeps at most this much memory between entries.
    static constexpr size_t kSlotKeep = 4096;

    CallMonitors();
    // Waits for the monitors' threads: a send to a monitor that is stopped but alive ends
    // only when it goes on or dies.
    ~CallMonitors();
    CallMonitors(const CallMonitors&) = delete;
    CallMonitors& operator=(const CallMonitors&) = delete;

    // The hub, to be set as the service binder's extension before the service is published.
    AIBinder* hub() const { return mHub.get(); }
    // Queues the call for every monitor; with none, costs a lock and a test.
    void publish(const JournalEntry& entry);
    size_t watching() const;
    // Waits, at most `within`, until every monitor has taken what was queued for it: for a
    // process about to end. False when one has not.
    bool flush(std::chrono::milliseconds within);

private:
    friend struct CallMonitorsAccess;
    struct Watcher {
        ::ndk::SpAIBinder listener;
        std::mutex mutex;
        std::condition_variable wake;
        // A ring of kMaxPending entries, reused: after the first rounds, queueing a call
        // allocates nothing.
        std::vector<std::string> slots = std::vector<std::string>(kMaxPending);
        size_t head = 0;
        size_t queued = 0;
        size_t pendingBytes = 0;
        std::string& slot(size_t i) { return slots[(head + i) % kMaxPending]; }
        uint64_t missed = 0;
        // A batch is on its way to the monitor.
        bool sending = false;
        bool gone = false;
        std::thread sender;
    };
    void watch(::ndk::SpAIBinder listener);
    void send(const std::shared_ptr<Watcher>& watcher);
    void dropDead();

    ::ndk::SpAIBinder mHub;
    AIBinder_DeathRecipient* mDeaths;
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<Watcher>> mWatchers;
    // Watchers that are gone, kept until their sender is joined.
    std::vector<std::shared_ptr<Watcher>> mRetired;
};

// The monitor's side: asks the service's hub to send each call to `onCall` (its journal entry as
// JSON) and the number of calls missed after falling behind to `onMissed`, on a binder thread
// of this process, one batch at a time, through `*listener`, which the caller keeps for as long
// as it watches. False with the reason when the service offers no monitoring. The process
// needs binder threads to receive the calls.
bool watchCalls(AIBinder* service, std::function<void(const std::string& entry)> onCall,
                std::function<void(uint64_t missed)> onMissed, ::ndk::SpAIBinder* listener,
                std::string* error);

}  // namespace zqfactory
