// The simulator as a test double: in front of the store-backed service, each call is matched
// against the scenario's rules (which may answer, fail, delay, die or hang instead), recorded in
// the journal when it arrives and again with its answer, and shown to the monitors (a held or
// delayed call as soon as it waits). Calls no rule answers get the store's own answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/ForwardingService.h>

#include "control/CallJournal.h"
#include "control/CallMonitors.h"
#include "control/HeldCalls.h"
#include "control/ScenarioRules.h"

namespace zqfactory {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

class ScriptedFactoryService
    : public zqfactoryinterface::ForwardingService<ScriptedFactoryService> {
public:
    // A rule's "die" ends the process with this status, as a crash that says why would.
    static constexpr int kExitDied = 70;

    ScriptedFactoryService(std::shared_ptr<zqfactoryinterface::IZqFactoryInterface> store,
                           size_t journalLimit);

    ScenarioRules& rules() { return mRules; }
    CallJournal& journal() { return mJournal; }
    // Told of each call once it is answered, and of a call that waits when it starts to. Set
    // before the service is published.
    void setMonitors(CallMonitors* monitors) { mMonitors = monitors; }

    // The control commands of `zqfactory ctl` (ServiceControl.h).
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override;
    // The store's dump and the scenario's state.
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;

private:
    friend class zqfactoryinterface::ForwardingService<ScriptedFactoryService>;

    // Every method: match, answer, journal, publish.
    template <auto Method, typename Result, typename... Args>
    ::ndk::ScopedAStatus handle(Result* result, const Args&... args);

    // Holds the call a rule holds or delays, shown as pending meanwhile, until it is released.
    HeldCalls::End holdFor(const Decision& decision, const JournalEntry& entry);
    // Ends the process as a crash would, once the call is journaled and the monitors have it.
    [[noreturn]] void die(JournalEntry entry);

    const std::shared_ptr<zqfactoryinterface::IZqFactoryInterface> mStore;
    HeldCalls mHeld;
    ScenarioRules mRules;
    CallJournal mJournal;
    CallMonitors* mMonitors = nullptr;
};

}  // namespace zqfactory
