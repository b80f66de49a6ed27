// Where the two ends of a measured pair run. bench/run names two CPUs in ZQ_BENCH_CPUS
// ("caller,server"); without it nothing is pinned and the scheduler decides.
#pragma once

namespace zq_bench {

struct CpuPair {
    int caller = -1;
    int server = -1;

    bool pinned() const { return caller >= 0 && server >= 0; }
};

// Read once from ZQ_BENCH_CPUS; both -1 when it is unset or malformed.
const CpuPair& benchCpus();

// Moves the calling thread to one CPU; false when the system refuses (the thread stays where
// it was). A negative CPU pins nothing and succeeds.
bool pinThisThread(int cpu);

// The CPUs the whole run was given, before its pairs were pinned: bench/run names them in
// ZQ_BENCH_RUN_CPUS as a list such as "0-4,8". Processes that are no pair (the many-clients
// rows) run on these. False when it is unset or malformed, or the system refuses; then the
// process keeps the CPUs it has.
bool useRunCpus();

}  // namespace zq_bench
