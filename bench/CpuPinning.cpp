#include "CpuPinning.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zq_bench {
namespace {

// A CPU number ending at `*end`, or -1.
long cpuNumber(const char* text, char** end) {
    errno = 0;
    const long value = std::strtol(text, end, 10);
    if (*end == text || errno != 0 || value < 0 || value >= CPU_SETSIZE) return -1;
    return value;
}

CpuPair readCpus() {
    CpuPair cpus;
    // Read once, from main, before any thread of ours exists.
    const char* text = std::getenv("ZQ_BENCH_CPUS");  // NOLINT(concurrency-mt-unsafe)
    if (text == nullptr) return cpus;
    // Exactly two CPU numbers; anything else leaves the threads unpinned rather than pinning
    // them somewhere nobody asked for.
    char* end = nullptr;
    const long caller = cpuNumber(text, &end);
    const long server = caller >= 0 && *end == ',' ? cpuNumber(end + 1, &end) : -1;
    if (caller < 0 || server < 0 || *end != '\0') {
        std::fprintf(stderr, "ZQ_BENCH_CPUS=\"%s\" is not \"caller,server\": not pinning\n", text);
        return cpus;
    }
    cpus.caller = static_cast<int>(caller);
    cpus.server = static_cast<int>(server);
    return cpus;
}

}  // namespace

const CpuPair& benchCpus() {
    static const CpuPair cpus = readCpus();
    return cpus;
}

bool useRunCpus() {
    const char* text = std::getenv("ZQ_BENCH_RUN_CPUS");  // NOLINT(concurrency-mt-unsafe)
    if (text == nullptr || *text == '\0') return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Numbers and ranges, separated by commas.
    const char* at = text;
    for (;;) {
        char* end = nullptr;
        const long first = cpuNumber(at, &end);
        long last = first;
        if (first >= 0 && *end == '-') last = cpuNumber(end + 1, &end);
        if (first < 0 || last < first) return false;
        for (long cpu = first; cpu <= last; ++cpu) CPU_SET(static_cast<int>(cpu), &set);
        if (*end == '\0') break;
        if (*end != ',') return false;
        at = end + 1;
    }
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

bool pinThisThread(int cpu) {
    if (cpu < 0) return true;
    if (cpu >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

}  // namespace zq_bench
