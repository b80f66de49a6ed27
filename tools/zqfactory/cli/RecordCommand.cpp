#include "cli/RecordCommand.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

#include "cli/ReadyDescriptor.h"
#include "cli/Report.h"
#include "cli/ServiceName.h"
#include "control/CallRecording.h"
#include "simulator/RecordingService.h"
#include "values/LosslessText.h"

namespace zqfactory {
namespace {

using ::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface;

int cannotRecord(const std::string& name, const std::string& why, int status) {
    std::fprintf(stderr, "zqfactory: cannot record as '%s': %s\n", name.c_str(), why.c_str());
    return status;
}

// Beside the file first, then in its place: a reader never sees half a scenario.
bool writeScenario(const std::string& path, const std::string& text, std::string* error) {
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    bool written = file != nullptr &&
                   std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                   std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const int writeErrno = errno;
    if (file != nullptr) written = std::fclose(file) == 0 && written;
    if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " +
                 std::generic_category().message(written ? errno : writeErrno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

struct Stopping {
    sigset_t signals;
    const CallRecording* recording;
    std::string out;
};

[[noreturn]] void writeOnSignal(const Stopping& stopping) {
    int received = 0;
    while (sigwait(&stopping.signals, &received) != 0) {
    }
    std::string error;
    const bool written = writeScenario(stopping.out, stopping.recording->scenarioText(), &error);
    if (written) {
        std::printf("zqfactory: recorded %zu calls to %s\n", stopping.recording->calls(),
                    stopping.out.c_str());
    } else {
        std::fprintf(stderr, "zqfactory: record: %s\n", error.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // As serve: binder threads may still be in calls.
    std::quick_exit(written ? kExitOk : kExitServiceError);
}

}  // namespace

int recordCommand(const RecordOptions& options) {
    const std::string serviceName = serviceNameFor(options.name);
    const std::string upstreamName = serviceNameFor(options.upstream);
    const std::string instance = instanceNameOf(serviceName);
    if (serviceName == upstreamName) {
        return cannotRecord(instance, "it would forward every call to itself (give another --name)",
                            kExitUsage);
    }
    signal(SIGPIPE, SIG_IGN);
    // Written before anything is served: a file that cannot be written is known at once.
    std::string error;
    if (!writeScenario(options.out, CallRecording().scenarioText(), &error)) {
        return cannotRecord(instance, error, kExitUsage);
    }
    const ::ndk::SpAIBinder upstream(AServiceManager_checkService(upstreamName.c_str()));
    const std::shared_ptr<IZqFactoryInterface> forwardTo =
        IZqFactoryInterface::fromBinder(upstream);
    if (forwardTo == nullptr) {
        return cannotRecord(instance,
                            "cannot reach the upstream service " + readable(options.upstream) +
                                " (see what runs: zqfactory list)",
                            kExitUnreachable);
    }
    if (options.readyFd >= 0 && !holdReadyDescriptor(options.readyFd)) {
        return cannotRecord(
            instance, "--ready-fd " + std::to_string(options.readyFd) + " is not open", kExitUsage);
    }
    // Lives as long as the process: calls are kept until the very end.
    static CallRecording recording;
    static Stopping stopping{{}, &recording, options.out};
    sigemptyset(&stopping.signals);
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping.signals, stop);
    pthread_sigmask(SIG_BLOCK, &stopping.signals, nullptr);
    try {
        std::thread([] { writeOnSignal(stopping); }).detach();
    } catch (const std::system_error& e) {
        return cannotRecord(instance, std::string("no thread to take signals: ") + e.what(),
                            kExitServiceError);
    }
    auto service = ::ndk::SharedRefBase::make<RecordingService>(forwardTo, recording);
    const ::ndk::SpAIBinder binder = service->asBinder();
    if (AServiceManager_addService(binder.get(), serviceName.c_str()) != EX_NONE) {
        return cannotRecord(instance, "the name cannot be served (is it taken?)", kExitUsage);
    }
    ABinderProcess_setThreadPoolMaxThreadCount(15);
    ABinderProcess_startThreadPool();
    std::printf("zqfactory: recording '%s' as %s, forwarding to %s, into %s\n", instance.c_str(),
                serviceName.c_str(), upstreamName.c_str(), options.out.c_str());
    std::fflush(stdout);
    tellReady(options.readyFd, serviceName);
    ABinderProcess_joinThreadPool();
    return kExitOk;
}

}  // namespace zqfactory
