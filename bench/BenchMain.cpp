// The benchmarks' entry: pin the calling thread first, so every row of one run is measured on
// the same CPU, and record the placement in the results.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "CpuPinning.h"

int main(int argc, char** argv) {
    const zq_bench::CpuPair& cpus = zq_bench::benchCpus();
    std::string placement = "unpinned";
    if (cpus.pinned()) {
        if (zq_bench::pinThisThread(cpus.caller)) {
            placement = "caller on CPU " + std::to_string(cpus.caller) + ", serving end on CPU " +
                        std::to_string(cpus.server);
        } else {
            placement = "unpinned (CPU " + std::to_string(cpus.caller) + " refused)";
        }
    }
    std::fprintf(stderr, "placement: %s\n", placement.c_str());
    benchmark::AddCustomContext("placement", placement);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
