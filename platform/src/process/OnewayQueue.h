// Oneway transactions to one binder run one at a time, in the order they were queued, as a
// device runs them: the next one starts once the previous one's handler has returned. Each
// binder has a queue of its own, served on the binder threads, so oneway calls to different
// binders still run side by side; two-way transactions never wait here.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <android/binder_ibinder.h>

#include "parcel/Parcel.h"
#include "process/CallingIdentity.h"

namespace binder_host {

// Oneway transactions through an in-process remote take no part of the transaction buffer: those
// pending for one binder, the running one included, may hold half its size (508 KiB by default)
// instead, each counted as the buffer counts a oneway request. Those from other processes are
// bounded by the buffer itself, whose oneway half they share.
// Queues a oneway transaction for `target`, which the queue holds until the call has run.
// `caller` is the sender, none meaning this process, whose calls run on in-process threads;
// the handler sees its uid and a pid of 0. `releaseBuffer`, when given, runs once the handler
// has returned (or the call was dropped unrun): it gives back the call's place in the
// transaction buffer.
// STATUS_FAILED_TRANSACTION when the binder's queue has no room for the request,
// STATUS_NO_MEMORY when it cannot be queued or no binder thread can be had; then the request is
// released unrun, and `releaseBuffer` is not run: the place is left to the caller.
// `complete`, when given, runs on the queue just before the handler would, in the call's turn:
// it finishes the request (reaches the owners of binders in it); should it fail, the call is
// dropped unrun.
binder_status_t queueOneway(AIBinder* target, transaction_code_t code, binder_flags_t flags,
                            ParcelPointer request, std::optional<CallingIdentity> caller,
                            std::function<void()> releaseBuffer = nullptr,
                            std::function<binder_status_t(AParcel*)> complete = nullptr);

// The bytes counted against `target`'s queue now.
size_t pendingOnewayBytes(const AIBinder* target);

}  // namespace binder_host
