#include "LiveCounts.h"

#include <binder_host/test_support.h>

#include "Export.h"

namespace binder_host {

LiveCounts& liveCounts() {
    // Never destroyed: objects released during exit still update it.
    static LiveCounts* counts = new LiveCounts();
    return *counts;
}

}  // namespace binder_host

BINDER_API AHost_LiveCounts AHost_getLiveCounts(void) {
    binder_host::LiveCounts& counts = binder_host::liveCounts();
    return AHost_LiveCounts{counts.parcels.load(), counts.binders.load(), counts.weakBinders.load(),
                            counts.statuses.load()};
}
