// What the many-clients rows and their peer processes (zq_bench_fanin_peer) agree on.
//
// Every peer gets two pipes: it reads commands on kCommandFd and writes to kResultFd. It first
// writes one byte, kReady, once it can serve or call. A client then waits for a command, the
// duration of one phase in nanoseconds (a uint64_t), calls as fast as it can for that long,
// and answers with a PhaseHeader followed by `calls` latencies in nanoseconds (uint32_t each).
// The end of the command pipe ends a client; the servers are stopped with SIGTERM.
#pragma once

#include <cstdint>

namespace zq_bench {

constexpr int kCommandFd = 3;
constexpr int kResultFd = 4;
constexpr char kReady = 'r';

struct PhaseHeader {
    uint64_t calls = 0;
    uint64_t elapsedNanoseconds = 0;
    uint64_t failures = 0;
};

}  // namespace zq_bench
