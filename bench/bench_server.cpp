// The service process of the cross-process rows: publishes a BenchService under the name it is
// given and serves it until the benchmark that started it goes away.
//
//   zq_bench_server NAME
//
// Its threads run on the serving CPU of ZQ_BENCH_CPUS (every thread it starts inherits that).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "BenchService.h"
#include "CpuPinning.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NAME\n", argv[0]);
        return 2;
    }
    // A benchmark killed half-way must not leave a server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 1;
    zq_bench::pinThisThread(zq_bench::benchCpus().server);

    auto service = ::ndk::SharedRefBase::make<zq_bench::BenchService>();
    const binder_exception_t published =
        AServiceManager_addService(service->asBinder().get(), argv[1]);
    if (published != EX_NONE) {
        std::fprintf(stderr, "zq_bench_server: cannot publish %s (exception %d)\n", argv[1],
                     published);
        return 1;
    }
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 0;
}
