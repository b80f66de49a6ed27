// The other processes of the service-manager tests.
//   system_service serve NAME [sid]   publishes a System binder under NAME (asking for its
//                                     callers' security context with "sid"), prints "ready"
//   system_service lazy NAME          the same as a lazy service: exits once it has no client
//   system_service hold NAME          waits for NAME, prints "holding", keeps it until killed
//   system_service call NAME CODE     waits for NAME, makes the call, prints "status N"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder_platform.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "services/SystemProtocol.h"

using namespace zq_test;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const char* name = argv[2];
    if (mode == "serve" || mode == "lazy") {
        ::ndk::SpAIBinder binder(AIBinder_new(systemClass(), nullptr));
        if (argc > 3 && std::strcmp(argv[3], "sid") == 0) {
            AIBinder_setRequestingSid(binder.get(), true);
        }
        const bool published =
            mode == "serve" ? AServiceManager_addService(binder.get(), name) == EX_NONE
                            : AServiceManager_registerLazyService(binder.get(), name) == STATUS_OK;
        if (!published) return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        ABinderProcess_joinThreadPool();
        return 0;
    }
    ::ndk::SpAIBinder binder(AServiceManager_waitForService(name));
    if (binder.get() == nullptr || !AIBinder_associateClass(binder.get(), systemClass())) return 1;
    if (mode == "hold") {
        std::printf("holding\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    if (mode == "call" && argc > 3) {
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        binder_status_t status = AIBinder_prepareTransaction(binder.get(), request.getR());
        if (status == STATUS_OK) {
            status =
                AIBinder_transact(binder.get(), static_cast<transaction_code_t>(std::atoi(argv[3])),
                                  request.getR(), reply.getR(), 0);
        }
        std::printf("status %d\n", status);
        return 0;
    }
    return 2;
}
