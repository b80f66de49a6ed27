// Oneway transactions to one binder run one at a time, in the order they were queued, as a
// device runs them: the next one starts once the previous one's handler has returned. Each
// binder has a queue of its own, served on the binder threads, so oneway calls to different
// binders still run side by side; two-way transactions never wait here.
#pragma once

#include <cstddef>
#include <optional>

#include <android/binder_ibinder.h>

#include "CallingIdentity.h"
#include "Parcel.h"

namespace binder_host {

// What the oneway transactions pending for one binder may hold, the running one included: a
// device bounds them by the asynchronous half of the receiving process's transaction buffer.
// Each counts as its data plus kPendingOnewayCallCost, so that a flood of empty calls is
// bounded too.
constexpr size_t kMaxPendingOnewayBytes = size_t{512} * 1024;
constexpr size_t kPendingOnewayCallCost = 512;

// Queues a oneway transaction for `target`, which the queue holds until the call has run.
// `caller` is the identity the handler sees; none means this process. STATUS_FAILED_TRANSACTION
// when the binder's queue has no room for the request, STATUS_NO_MEMORY when it cannot be
// queued or no binder thread can be had; then the request is released unrun.
binder_status_t queueOneway(AIBinder* target, transaction_code_t code, binder_flags_t flags,
                            ParcelPointer request, std::optional<CallingIdentity> caller);

// The bytes counted against `target`'s queue now.
size_t pendingOnewayBytes(const AIBinder* target);

}  // namespace binder_host
