#include "cli/ServeCommand.h"

#include <malloc.h>

#include <cstdio>
#include <memory>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "cli/Report.h"
#include "cli/StoreLocation.h"
#include "control/CallMonitors.h"
#include "control/Scenario.h"
#include "simulator/ScriptedFactoryService.h"
#include "simulator/SimulatedFactoryService.h"

namespace zqfactory {

int serveCommand(const std::string& name, const std::string& store,
                 const std::vector<std::string>& scenarios, size_t journalLimit) {
#ifdef M_ARENA_MAX
    // By default each binder thread and each monitor's sender gets a malloc arena of its own,
    // and every arena keeps its own high-water mark, so over a long run the service's memory
    // creeps up without leaking. One arena keeps it flat; a simulator is not bound by malloc.
    mallopt(M_ARENA_MAX, 1);  // NOLINT(concurrency-mt-unsafe): before any thread starts
#endif
    // Every scenario is read before anything else: nothing is served from a bad one.
    std::vector<Rule> rules;
    for (const std::string& scenario : scenarios) {
        std::string error;
        if (!loadScenarioPath(scenario, &rules, &error)) {
            std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", name.c_str(), error.c_str());
            return kExitUsage;
        }
    }
    const std::string storePath = storePathOrDefault(store);
    makeParentFolders(storePath);
    Stored<std::unique_ptr<FactoryStore>> opened =
        FactoryStore::open(storePath, FactoryStore::Create::kIfMissing);
    Stored<Done> checked = opened.ok() ? (*opened)->check() : Stored<Done>(opened.failure());
    if (!checked.ok()) {
        std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", name.c_str(),
                     checked.error().c_str());
        return kExitStore;
    }
    auto service = ::ndk::SharedRefBase::make<ScriptedFactoryService>(
        ::ndk::SharedRefBase::make<SimulatedFactoryService>(std::move(*opened)), journalLimit);
    // Lives as long as the process: monitors may be told of calls until the very end.
    static CallMonitors monitors;
    // One binder for the extension and the name: a binder nothing holds would be made anew.
    const ::ndk::SpAIBinder serviceBinder = service->asBinder();
    AIBinder_setExtension(serviceBinder.get(), monitors.hub());
    service->setMonitors(&monitors);
    std::string refused;
    if (!service->rules().add(std::move(rules), &refused)) {
        std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", name.c_str(), refused.c_str());
        return kExitUsage;
    }
    const binder_exception_t published =
        AServiceManager_addService(serviceBinder.get(), name.c_str());
    if (published != EX_NONE) {
        // The platform's line just before says exactly why; this one says what it means here.
        std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", name.c_str(),
                     published == EX_ILLEGAL_STATE ? "the name is taken"
                     : published == EX_SECURITY    ? "the runtime folder was refused"
                                                   : "the name cannot be used");
        return kExitUsage;
    }
    // Calls held by "hang" rules each keep a thread, and `ctl stub clear` needs one more.
    ABinderProcess_setThreadPoolMaxThreadCount(32);
    ABinderProcess_startThreadPool();
    const size_t ruleCount = service->rules().list().size();
    std::printf("zqfactory: serving '%s' from %s", name.c_str(), storePath.c_str());
    if (ruleCount > 0)
        std::printf(" with %zu scenario rule%s", ruleCount, ruleCount == 1 ? "" : "s");
    std::printf("\n");
    std::fflush(stdout);
    ABinderProcess_joinThreadPool();
    return kExitOk;
}

}  // namespace zqfactory
