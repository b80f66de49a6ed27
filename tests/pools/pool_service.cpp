// The other processes of the pool tests.
//   pool_service serve NAME GATE CONTROL THREADS JOIN BUFFER
//       publishes NAME; THREADS is the pool's maximum ("default" keeps the platform's, "none"
//       starts no pool until told), JOIN
//       1 has the main thread join, BUFFER sets the transaction buffer (0 keeps the default).
//       Held calls wait for a byte from the fifo GATE. Lines from the fifo CONTROL: "in-use"
//       prints "in-use BYTES" (of the transaction buffer), "start" starts the pool and prints
//       "started BEFORE AFTER", whether the pool counted as started before and after.
//   pool_service call NAME
//       connects, prints "connected", and on SIGUSR1 makes one held call of kClientPayload bytes;
//       prints "answered ORDER MOST" or "failed STATUS".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/transaction_buffer.h>

#include "pools/PoolProtocol.h"

using namespace zq_test;

namespace {

int gGate = -1;
std::atomic<int> gRunning{0};
std::atomic<int> gMost{0};
std::atomic<int> gArrived{0};

binder_status_t onTransact(AIBinder*, transaction_code_t code, const AParcel*, AParcel* reply) {
    if (code == kQuickCall) return STATUS_OK;
    if (code != kHeldCall) return STATUS_UNKNOWN_TRANSACTION;
    const int order = ++gArrived;
    const int running = ++gRunning;
    int most = gMost.load();
    while (running > most && !gMost.compare_exchange_weak(most, running)) {
    }
    char byte = 0;
    while (read(gGate, &byte, 1) != 1) {
    }
    --gRunning;
    binder_status_t status = AParcel_writeInt32(reply, order);
    if (status == STATUS_OK) status = AParcel_writeInt32(reply, gMost.load());
    return status;
}

AIBinder_Class* poolClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        kPoolDescriptor, [](void*) -> void* { return nullptr; }, [](void*) {}, onTransact);
    return clazz;
}

void control(const char* path) {
    FILE* commands = std::fopen(path, "r");
    if (commands == nullptr) std::exit(4);
    char line[64];
    while (std::fgets(line, sizeof(line), commands) != nullptr) {
        if (std::strcmp(line, "in-use\n") == 0) {
            std::printf("in-use %zu %d\n", ABinderProcess_Host_getTransactionBufferBytesInUse(),
                        gRunning.load());
        } else if (std::strcmp(line, "start\n") == 0) {
            const bool before = ABinderProcess_isThreadPoolStarted();
            ABinderProcess_startThreadPool();
            std::printf("started %d %d\n", before, ABinderProcess_isThreadPoolStarted());
        }
        std::fflush(stdout);
    }
    std::exit(0);
}

int serve(const std::string& name, const char* gate, const char* controlPath,
          const std::string& threads, bool join, size_t buffer) {
    // Read and write, so that the gate never reads as closed.
    gGate = open(gate, O_RDWR | O_CLOEXEC);
    if (gGate < 0) return 2;
    if (buffer > 0) ABinderProcess_Host_setTransactionBufferBytes(buffer);
    ::ndk::SpAIBinder binder(AIBinder_new(poolClass(), nullptr));
    if (AServiceManager_addService(binder.get(), name.c_str()) != EX_NONE) return 3;
    // A second object of the same kind, whose calls share the process's buffer with the first's.
    ::ndk::SpAIBinder second(AIBinder_new(poolClass(), nullptr));
    if (AServiceManager_addService(second.get(), (name + "-second").c_str()) != EX_NONE) return 3;
    if (threads != "none") {
        if (threads != "default") {
            ABinderProcess_setThreadPoolMaxThreadCount(static_cast<uint32_t>(std::stoul(threads)));
        }
        ABinderProcess_startThreadPool();
    }
    std::thread(control, controlPath).detach();
    std::printf("ready\n");
    std::fflush(stdout);
    if (join) ABinderProcess_joinThreadPool();
    for (;;) pause();
}

int call(const std::string& name) {
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    sigprocmask(SIG_BLOCK, &go, nullptr);
    // Learning the binder's class is a call too: made before the service is busy.
    ::ndk::SpAIBinder binder(AServiceManager_waitForService(name.c_str()));
    if (binder.get() == nullptr || !AIBinder_associateClass(binder.get(), poolClass())) return 2;
    std::printf("connected\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&go, &signal);
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(binder.get(), request.getR());
    const std::vector<int8_t> payload(kClientPayload, 7);
    if (status == STATUS_OK) {
        status = AParcel_writeByteArray(request.get(), payload.data(),
                                        static_cast<int32_t>(payload.size()));
    }
    if (status == STATUS_OK) {
        status = AIBinder_transact(binder.get(), kHeldCall, request.getR(), reply.getR(), 0);
    }
    int32_t order = 0;
    int32_t most = 0;
    if (status == STATUS_OK) status = AParcel_readInt32(reply.get(), &order);
    if (status == STATUS_OK) status = AParcel_readInt32(reply.get(), &most);
    if (status != STATUS_OK) {
        std::printf("failed %d\n", status);
    } else {
        std::printf("answered %d %d\n", order, most);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::strcmp(argv[1], "serve") == 0) {
        return serve(argv[2], argv[3], argv[4], argv[5], std::strcmp(argv[6], "1") == 0,
                     std::strtoull(argv[7], nullptr, 10));
    }
    if (argc == 3 && std::strcmp(argv[1], "call") == 0) return call(argv[2]);
    std::fprintf(stderr,
                 "usage: pool_service serve NAME GATE CONTROL THREADS JOIN BUFFER\n"
                 "       pool_service call NAME\n");
    return 1;
}
