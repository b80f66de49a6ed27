// Every parcel, status and binder that one input makes must be gone once the input is done.
#pragma once

#include <binder_host/test_support.h>

namespace zq_fuzz {

class LiveCountsCheck {
public:
    LiveCountsCheck() : mStart(AHost_getLiveCounts()) {}

    // A binder thread drops its copies of a transaction's parcels just after it has handed
    // the reply back, so the counts are given a moment to settle before a leak is declared.
    void expectSettled() const;

private:
    AHost_LiveCounts mStart;
};

}  // namespace zq_fuzz
