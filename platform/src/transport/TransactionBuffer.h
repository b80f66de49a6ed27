// The buffer that the transactions this process receives from other processes share, as a
// device's binder driver gives each process one: a request holds its place from the moment its
// sender reserves it (or, from a peer that cannot, from its arrival) until it is answered, a
// oneway one until its handler returns, and oneway requests together hold at most half of it.
// Its counters lie in shared memory (TransactionBufferPage.h) that peers reserve in.
#pragma once

#include <cstddef>

#include "transport/TransactionBufferPage.h"

namespace binder_host {

// What a request of `dataSize` bytes with `objectCount` binders and descriptors takes.
size_t transactionBufferCost(size_t dataSize, size_t objectCount, bool oneway);

// Takes `bytes` of the buffer for a request that arrived without its sender's reservation;
// false, with nothing taken, when they do not fit.
[[nodiscard]] bool reserveTransactionBuffer(size_t bytes, bool oneway);
void releaseTransactionBuffer(size_t bytes, bool oneway);

// The buffer's size now, and the largest it has been.
size_t transactionBufferBytes();
size_t largestTransactionBuffer();

// The shared memory of the buffer, to hand to peers (not to be closed), or -1 when it is not
// shared: then peers cannot reserve, and requests take their place as they arrive.
int transactionBufferFd();
// A slot for a new connection's peer to reserve through; false (and `slot->open` false) when
// none is free or the buffer is not shared.
bool openBufferSlot(BufferSlot* slot);
// Releases `bytes` the peer of `slot` reserved, for a request that has been answered.
void releaseReservedBuffer(const BufferSlot& slot, size_t bytes, bool oneway);
// Closes the slot of a connection that ended: what its peer reserved beyond `heldTotal` (of it
// `heldOneway` oneway), the requests that arrived and are not answered yet, never arrived and is
// released now. The slot is used again later.
void closeBufferSlot(const BufferSlot& slot, size_t heldTotal, size_t heldOneway);

}  // namespace binder_host
