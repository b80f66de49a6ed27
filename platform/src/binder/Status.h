// The platform's status object.
#pragma once

#include <string>

#include <android/binder_status.h>

#include "support/LiveCounts.h"

struct AStatus : binder_host::LiveCounted<binder_host::LiveKind::kStatuses> {
    binder_exception_t exception = EX_NONE;
    // The service-specific code for EX_SERVICE_SPECIFIC, the binder status code for
    // EX_TRANSACTION_FAILED, 0 otherwise.
    int32_t code = 0;
    std::string message;
};

namespace binder_host {

// A new OK status, one this thread released earlier when there is one; null when out of
// memory. Every status the platform makes comes from here and goes back through AStatus_delete.
AStatus* newStatus();

}  // namespace binder_host
