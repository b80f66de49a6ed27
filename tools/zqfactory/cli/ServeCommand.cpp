#include "cli/ServeCommand.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "cli/ReadyDescriptor.h"
#include "cli/Report.h"
#include "cli/ServiceName.h"
#include "cli/StoreLocation.h"
#include "control/CallMonitors.h"
#include "control/Scenario.h"
#include "simulator/ScriptedFactoryService.h"
#include "simulator/SimulatedFactoryService.h"

namespace zqfactory {
namespace {

// The store to close when a signal ends the service; null until it is open.
std::atomic<FactoryStore*> gStoreToClose{nullptr};

// The signals that stop the service, taken by one thread of their own: blocked in every thread
// before any starts, so none of them ends the process halfway through a call. Blocked, they
// arrive even when the caller ignores them, as a shell does for a job started with '&'.
sigset_t stoppingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

[[noreturn]] void stopOnSignal(sigset_t signals) {
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    if (FactoryStore* store = gStoreToClose.load()) store->closeForExit();
    std::fflush(stdout);
    std::fflush(stderr);
    // Not exit(): binder threads may still be in calls, and the objects they use must not be
    // destroyed under them. quick_exit runs only the platform's handlers, which remove the
    // socket and the lock file.
    std::quick_exit(kExitOk);
}

int cannotServe(const std::string& instance, const std::string& why, int status) {
    std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", instance.c_str(), why.c_str());
    return status;
}

}  // namespace

int serveCommand(const ServeOptions& options) {
    const std::string serviceName = serviceNameFor(options.name);
    const std::string instance = instanceNameOf(serviceName);
    // A closed caller's descriptor is the caller's problem; a write to it must not end the
    // service.
    signal(SIGPIPE, SIG_IGN);
    const sigset_t signals = stoppingSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        std::thread(stopOnSignal, signals).detach();
    } catch (const std::system_error& e) {
        return cannotServe(instance, std::string("no thread to take signals: ") + e.what(),
                           kExitServiceError);
    }
    if (options.readyFd >= 0 && !holdReadyDescriptor(options.readyFd)) {
        return cannotServe(
            instance, "--ready-fd " + std::to_string(options.readyFd) + " is not open", kExitUsage);
    }
#ifdef M_ARENA_MAX
    // By default each binder thread and each monitor's sender gets a malloc arena of its own,
    // and every arena keeps its own high-water mark, so over a long run the service's memory
    // creeps up without leaking. One arena keeps it flat; a simulator is not bound by malloc.
    mallopt(M_ARENA_MAX, 1);  // NOLINT(concurrency-mt-unsafe): before any binder thread starts
#endif
    // Every scenario is read before anything else: nothing is served from a bad one.
    std::vector<Rule> rules;
    for (const std::string& scenario : options.scenarios) {
        std::string error;
        if (!loadScenarioPath(scenario, &rules, &error)) {
            return cannotServe(instance, error, kExitUsage);
        }
    }
    const std::string storePath = storePathOrDefault(options.store, options.name);
    makeParentFolders(storePath);
    Stored<std::unique_ptr<FactoryStore>> opened =
        FactoryStore::open(storePath, FactoryStore::Create::kIfMissing);
    Stored<Done> checked = opened.ok() ? (*opened)->check() : Stored<Done>(opened.failure());
    if (!checked.ok()) return cannotServe(instance, checked.error(), kExitStore);
    gStoreToClose = opened->get();
    auto service = ::ndk::SharedRefBase::make<ScriptedFactoryService>(
        ::ndk::SharedRefBase::make<SimulatedFactoryService>(std::move(*opened)),
        options.journalLimit);
    // Lives as long as the process: monitors may be told of calls until the very end.
    static CallMonitors monitors;
    // One binder for the extension and the name: a binder nothing holds would be made anew.
    const ::ndk::SpAIBinder serviceBinder = service->asBinder();
    AIBinder_setExtension(serviceBinder.get(), monitors.hub());
    service->setMonitors(&monitors);
    service->rules().setSeed(options.seed);
    std::string refused;
    if (!service->rules().add(std::move(rules), &refused)) {
        return cannotServe(instance, refused, kExitUsage);
    }
    const binder_exception_t published =
        AServiceManager_addService(serviceBinder.get(), serviceName.c_str());
    if (published != EX_NONE) {
        // The platform's line just before says exactly why; this one says what it means here.
        return cannotServe(instance,
                           published == EX_ILLEGAL_STATE ? "the name is taken"
                           : published == EX_SECURITY    ? "the runtime folder was refused"
                                                         : "the name cannot be used",
                           kExitUsage);
    }
    // A device's service has 15 threads, the one its pool's start makes and its main thread;
    // the calls held by rules and the callers' descriptors waited on are bounded well below
    // that (HeldCalls.h, CallerDescriptors.h), so `ctl` and other calls always find one.
    ABinderProcess_setThreadPoolMaxThreadCount(15);
    ABinderProcess_startThreadPool();
    const size_t ruleCount = service->rules().list().size();
    std::printf("zqfactory: serving '%s' as %s from %s", instance.c_str(), serviceName.c_str(),
                storePath.c_str());
    if (ruleCount > 0)
        std::printf(" with %zu scenario rule%s", ruleCount, ruleCount == 1 ? "" : "s");
    std::printf("\n");
    std::fflush(stdout);
    tellReady(options.readyFd, serviceName);
    ABinderProcess_joinThreadPool();
    return kExitOk;
}

}  // namespace zqfactory
