/*
 * Compares the current counts of live parcels, binders, weak binders, statuses and connections
 * with the snapshot taken at construction, polls until they match or time runs out, and then
 * reports both sets if they still differ.
 */
#include "LiveCountsCheck.h"

#include <chrono>
#include <string>
#include <thread>

#include "FuzzCheck.h"

namespace zq_fuzz {
namespace {

bool sameCounts(const AHost_LiveCounts& a, const AHost_LiveCounts& b) {
    return a.parcels == b.parcels && a.binders == b.binders && a.weakBinders == b.weakBinders &&
           a.statuses == b.statuses && a.connections == b.connections;
}

std::string describe(const AHost_LiveCounts& counts) {
    return "parcels " + std::to_string(counts.parcels) + ", binders " +
           std::to_string(counts.binders) + ", weak binders " + std::to_string(counts.weakBinders) +
           ", statuses " + std::to_string(counts.statuses) + ", connections " +
           std::to_string(counts.connections);
}

}  // namespace

void LiveCountsCheck::expectSettled() const {
    AHost_LiveCounts now = AHost_getLiveCounts();
    if (sameCounts(now, mStart)) return;
    // Counts that already match have returned above without waiting; a lasting difference costs
    // the full two seconds. The steady clock keeps a change of wall time from moving the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!sameCounts(now, mStart) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        now = AHost_getLiveCounts();
    }
    FUZZ_CHECK(sameCounts(now, mStart), "live platform objects changed: before " +
                                            describe(mStart) + "; after " + describe(now));
}

}  // namespace zq_fuzz
