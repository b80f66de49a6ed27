// Sides of a comparison timed call by call and in turns, so that load coming and going on a
// shared machine falls on all of them alike; their latencies become benchmark counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace zq_bench {

// Blocks rather than single turns keep the tail of one side's work from landing on the next
// side's wake-up.
constexpr benchmark::IterationCount kTurnBlock = 64;

// The wall-clock time of each operation of one side, in nanoseconds.
class Samples {
public:
    void reserve(benchmark::IterationCount count) {
        mNanoseconds.reserve(static_cast<size_t>(count + kTurnBlock));
    }

    template <typename Body>
    void time(Body& body) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const auto end = std::chrono::steady_clock::now();
        mNanoseconds.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }

    // p50 and p99 in microseconds as `prefix`p50_us and `prefix`p99_us; with `bytes` carried by
    // each operation, also `prefix`MBps over the whole run (bytes over the sum of the times).
    void report(benchmark::State& state, const std::string& prefix, double bytes = 0) {
        if (mNanoseconds.empty()) return;
        double total = 0;
        for (double nanoseconds : mNanoseconds) total += nanoseconds;
        state.counters[prefix + "p50_us"] = percentile(0.50) / 1000.0;
        state.counters[prefix + "p99_us"] = percentile(0.99) / 1000.0;
        if (bytes > 0) {
            // Bytes per nanosecond are thousands of MB per second.
            state.counters[prefix + "MBps"] =
                bytes * static_cast<double>(mNanoseconds.size()) / total * 1000.0;
        }
    }

private:
    double percentile(double fraction) {
        const auto last = static_cast<double>(mNanoseconds.size() - 1);
        const auto rank = static_cast<size_t>(fraction * last);
        const auto middle = mNanoseconds.begin() + static_cast<std::ptrdiff_t>(rank);
        std::nth_element(mNanoseconds.begin(), middle, mNanoseconds.end());
        return mNanoseconds[rank];
    }

    std::vector<double> mNanoseconds;
};

template <typename Side>
void runBlock(Samples* samples, Side& side) {
    for (benchmark::IterationCount i = 0; i < kTurnBlock; ++i) samples->time(side);
}

// Each iteration is one operation of every side: a block of each, in an order that goes
// through every permutation of the sides in turn, so that each side follows every other one
// alike (a side whose threads wind down after its block, as gRPC's do, would otherwise always
// slow the same next side). `samples` holds one Samples per side, in the same order.
template <typename... Sides>
void takeTurns(benchmark::State& state, Samples* samples, Sides&... sides) {
    constexpr size_t kSides = sizeof...(Sides);
    for (size_t i = 0; i < kSides; ++i) samples[i].reserve(state.max_iterations);
    std::array<size_t, kSides> order{};
    for (size_t i = 0; i < kSides; ++i) order[i] = i;
    while (state.KeepRunningBatch(kTurnBlock)) {
        for (const size_t side : order) {
            size_t index = 0;
            // A fold over the comma operator finds the side by its place in the pack.
            ((index++ == side ? runBlock(&samples[side], sides) : void()), ...);
        }
        std::next_permutation(order.begin(), order.end());
    }
}

}  // namespace zq_bench
