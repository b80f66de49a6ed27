// A long run of calls over every method, a tenth of them malformed, against a service behind a
// remote binder in this process or in another one. After a warm-up, the memory of the service's
// process must not grow by more than 1 MiB, and the platform's live objects and the references
// held by proxies must come back to where they were. With --simulator, the service is
// `zqfactory serve` with a scenario loaded and a monitor attached; its answers are then the
// simulator's, and a call is good when the transport carried it.
//   soak [--calls N] [--cross-process PEER | --simulator ZQFACTORY --scenario FILE]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/ChildProcess.h"
#include "support/MethodSamples.h"
#include "support/RecordingService.h"
#include "support/SocketPaths.h"
#include "transport/PeerProtocol.h"

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

using namespace zq_test;

namespace {

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

int64_t liveObjects() {
    AHost_LiveCounts counts = AHost_getLiveCounts();
    return counts.parcels + counts.binders + counts.weakBinders + counts.statuses;
}

using GoodCall = std::function<bool(IZqFactoryInterface&)>;

template <auto Method>
GoodCall goodCall(bool anyAnswer) {
    return [anyAnswer](IZqFactoryInterface& factory) {
        typename MethodShape<decltype(Method)>::Result result{};
        const ::ndk::ScopedAStatus status = callWithSamples<Method>(factory, &result);
        if (anyAnswer) return status.getExceptionCode() != EX_TRANSACTION_FAILED;
        return status.isOk() && result == sampleResult<Method>();
    };
}

std::vector<GoodCall> goodCalls(bool anyAnswer) {
    std::vector<GoodCall> calls;
#define ZQ_GOOD_CALL(name, ...) calls.push_back(goodCall<&IZqFactoryInterface::name>(anyAnswer));
    ZQFACTORY_METHODS(ZQ_GOOD_CALL)
#undef ZQ_GOOD_CALL
    return calls;
}

// A request the dispatcher must refuse, built by hand; true when it was refused.
bool malformedCall(AIBinder* remote, int kind) {
    ::ndk::ScopedAParcel request;
    if (AIBinder_prepareTransaction(remote, request.getR()) != STATUS_OK) return false;
    AParcel* body = request.get();
    transaction_code_t code = IZqFactoryInterface::TRANSACTION_rtDDRTest;
    switch (kind % 6) {
        case 0:  // cut short: one string of three
            AParcel_writeString(body, "x", 1);
            break;
        case 1:  // a null string
            code = IZqFactoryInterface::TRANSACTION_usbPlugControl;
            AParcel_writeString(body, nullptr, -1);
            break;
        case 2:  // a record marked absent
            code = IZqFactoryInterface::TRANSACTION_sendFmdData;
            AParcel_writeInt32(body, 0);
            break;
        case 3:  // a record whose size cannot hold its own size field
            code = IZqFactoryInterface::TRANSACTION_sendFmdOperation;
            AParcel_writeInt32(body, 1);
            AParcel_writeInt32(body, 2);
            break;
        case 4:  // a code nobody defined
            code = 54;
            break;
        default:  // a string claiming nearly 2 GiB
            code = IZqFactoryInterface::TRANSACTION_rtMapperTest;
            AParcel_writeInt32(body, 0x7ffffff0);
            break;
    }
    ::ndk::ScopedAParcel reply;
    return AIBinder_transact(remote, code, request.getR(), reply.getR(), FLAG_PRIVATE_VENDOR) !=
           STATUS_OK;
}

// Garbage straight onto the service's socket: the service must drop that connection only.
void garbageConnection(const std::string& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const char garbage[] = "\xff\xff\xff\x7f\x01\x00\x00\x00 not a frame";
        send(fd, garbage, sizeof(garbage), MSG_NOSIGNAL);
    }
    close(fd);
}

struct Snapshot {
    long residentKiB;
    int64_t liveObjects;
    int32_t remoteReferences;
};

}  // namespace

int main(int argc, char** argv) {
    long calls = 1000000;
    std::string peerPath;
    std::string simulatorPath;
    std::string scenarioPath;
    int monitors = 1;
    std::string journalSize = "4096";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0) calls = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--cross-process") == 0) peerPath = argv[i + 1];
        if (std::strcmp(argv[i], "--simulator") == 0) simulatorPath = argv[i + 1];
        if (std::strcmp(argv[i], "--scenario") == 0) scenarioPath = argv[i + 1];
        if (std::strcmp(argv[i], "--monitors") == 0) monitors = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--journal-size") == 0) journalSize = argv[i + 1];
    }
    const bool simulator = !simulatorPath.empty();
    const bool crossProcess = !peerPath.empty() || simulator;

    std::shared_ptr<RecordingService> service;
    std::unique_ptr<ChildProcess> peer;
    std::unique_ptr<ChildProcess> monitor;
    ::ndk::SpAIBinder remote;
    std::string socketPath;
    pid_t servicePid = getpid();
    if (simulator) {
        char pattern[] = "/tmp/zq-soak-XXXXXX";
        const std::string folder = mkdtemp(pattern);
        setenv("BINDER_HOST_RUNTIME_DIR", folder.c_str(), 1);
        peer = std::make_unique<ChildProcess>(std::vector<std::string>{
            simulatorPath, "serve", "--name", "soak", "--store", folder + "/soak.db", "--scenario",
            scenarioPath, "--journal-size", journalSize});
        if (!peer->waitForLine("zqfactory: serving 'soak'")) {
            std::fprintf(stderr, "soak: the simulator did not start\n");
            return 2;
        }
        // The monitor's first line says it watches; the rest is read and dropped, as a
        // terminal would take it.
        if (monitors > 0)
            monitor = std::make_unique<ChildProcess>(std::vector<std::string>{
                "/bin/sh", "-c",
                "\"$0\" monitor --name soak | { IFS= read -r l; echo \"$l\"; cat >/dev/null; }",
                simulatorPath});
        if (monitor != nullptr && !monitor->waitForLine("zqfactory: monitoring")) {
            std::fprintf(stderr, "soak: the monitor did not start\n");
            return 2;
        }
        servicePid = peer->pid();
        // `serve --name soak` publishes the instance as a device names it.
        const std::string published = std::string(IZqFactoryInterface::descriptor) + "/soak";
        socketPath = socketPathOf(published);
        remote.set(AServiceManager_checkService(published.c_str()));
    } else if (crossProcess) {
        char pattern[] = "/tmp/zq-soak-XXXXXX";
        const std::string folder = mkdtemp(pattern);
        setenv("BINDER_HOST_RUNTIME_DIR", folder.c_str(), 1);
        peer = std::make_unique<ChildProcess>(std::vector<std::string>{peerPath, "serve", "soak"});
        if (!peer->waitForLine("ready")) {
            std::fprintf(stderr, "soak: the service did not start\n");
            return 2;
        }
        servicePid = peer->pid();
        socketPath = socketPathOf("soak");
        remote.set(AServiceManager_checkService("soak"));
    } else {
        service = ::ndk::SharedRefBase::make<RecordingService>();
        answerAllWithSamples(*service);
        service->setKeepCalls(false);
        remote.set(AIBinder_Host_newRemote(service->asBinder().get()));
    }
    std::shared_ptr<IZqFactoryInterface> factory = IZqFactoryInterface::fromBinder(remote);
    if (factory == nullptr) {
        std::fprintf(stderr, "soak: no interface behind the binder\n");
        return 2;
    }

    auto snapshot = [&] {
        // Binder threads release their copies of a call just after the caller wakes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int64_t objects = liveObjects();
        if (crossProcess && !simulator) {
            int32_t serviceObjects = 0;
            factory->getMmiDeviceFeaturesCheckResult(kFeatureLiveObjects, &serviceObjects);
            objects += serviceObjects;
        }
        return Snapshot{residentKiB(servicePid), objects, AIBinder_debugGetRefCount(remote.get())};
    };

    const std::vector<GoodCall> good = goodCalls(simulator);
    const long warmUp = calls / 10;
    Snapshot before{};
    long failures = 0;
    long malformed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        if (i == warmUp) before = snapshot();
        if (i % 10 == 9) {
            ++malformed;
            if (!malformedCall(remote.get(), static_cast<int>(i / 10))) ++failures;
        } else if (i % 1000 == 0) {
            // A proxy of its own, made and dropped.
            std::shared_ptr<IZqFactoryInterface> fresh = IZqFactoryInterface::fromBinder(remote);
            if (!good[static_cast<size_t>(i / 1000) % good.size()](*fresh)) ++failures;
        } else if (!good[static_cast<size_t>(i) % good.size()](*factory)) {
            ++failures;
        }
        if (crossProcess && i % 20000 == 0) garbageConnection(socketPath);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Snapshot after = snapshot();

    // The simulator's own account: its rules, and whether the monitor is still attached.
    std::string monitorsLine;
    if (simulator) {
        const Separated dumped = runWithInput({simulatorPath, "dump", "--name", "soak"}, "");
        const size_t at = dumped.out.find("monitors watching:");
        monitorsLine =
            at == std::string::npos ? "?" : dumped.out.substr(at, dumped.out.find('\n', at) - at);
    }
    const bool monitorAttached =
        !simulator || monitorsLine == "monitors watching: " + std::to_string(monitors > 0 ? 1 : 0);
    const long growth = after.residentKiB - before.residentKiB;
    const bool ok = failures == 0 && growth <= 1024 && after.liveObjects == before.liveObjects &&
                    after.remoteReferences == before.remoteReferences && monitorAttached;
    std::printf("soak %s: %ld calls (%ld malformed) in %.1f s, %.0f calls/s\n",
                simulator ? (monitors > 0 ? "against the simulator, with a scenario and a monitor"
                                          : "against the simulator, with a scenario")
                : crossProcess ? "across processes"
                               : "through an in-process remote",
                calls, malformed, seconds, static_cast<double>(calls) / seconds);
    std::printf("  failures: %ld\n", failures);
    std::printf("  service memory after warm-up: %ld KiB, at the end: %ld KiB (%+ld KiB)\n",
                before.residentKiB, after.residentKiB, growth);
    std::printf("  live platform objects: %lld then %lld\n",
                static_cast<long long>(before.liveObjects),
                static_cast<long long>(after.liveObjects));
    std::printf("  references to the remote binder: %d then %d\n", before.remoteReferences,
                after.remoteReferences);
    if (simulator) std::printf("  %s\n", monitorsLine.c_str());
    std::printf("  %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
