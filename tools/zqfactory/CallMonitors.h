// Live monitors of a simulator's calls. The service carries a hub as its binder's extension; a
// monitor hands the hub a binder of its own, and each call, once answered, is sent to every
// monitor as one oneway transaction holding the call's journal entry as JSON. Oneway, so a slow
// monitor never holds up a call; a monitor that goes away is dropped when its death is told or
// the next send to it fails, and costs the service nothing after.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include "CallJournal.h"

namespace zqfactory {

class CallMonitors {
public:
    CallMonitors();
    ~CallMonitors();
    CallMonitors(const CallMonitors&) = delete;
    CallMonitors& operator=(const CallMonitors&) = delete;

    // The hub, to be set as the service binder's extension before the service is published.
    AIBinder* hub() const { return mHub.get(); }
    // Sends the call to every monitor; with none, costs a lock and a test.
    void publish(const JournalEntry& entry);
    size_t watching() const;

private:
    friend struct CallMonitorsAccess;
    void watch(::ndk::SpAIBinder listener);
    void dropDead();

    ::ndk::SpAIBinder mHub;
    AIBinder_DeathRecipient* mDeaths;
    mutable std::mutex mMutex;
    std::vector<::ndk::SpAIBinder> mListeners;
};

// The monitor's side: asks the service's hub to send each call to `onCall` (the journal entry as
// JSON, on a binder thread of this process, one at a time), through `*listener`, which the
// caller keeps for as long as it watches. False with the reason when the service offers no
// monitoring. The process needs binder threads to receive the calls.
bool watchCalls(AIBinder* service, std::function<void(const std::string& entry)> onCall,
                ::ndk::SpAIBinder* listener, std::string* error);

}  // namespace zqfactory
