// The buffer that the transactions this process receives from other processes share, as a
// device's binder driver gives each process one: a request holds its place from its arrival
// until it is answered, a oneway one until its handler returns, and oneway requests together
// hold at most half of it.
#pragma once

#include <cstddef>

namespace binder_host {

// What a request of `dataSize` bytes with `objectCount` binders and descriptors takes.
size_t transactionBufferCost(size_t dataSize, size_t objectCount, bool oneway);

// Takes `bytes` of the buffer; false, with nothing taken, when they do not fit.
[[nodiscard]] bool reserveTransactionBuffer(size_t bytes, bool oneway);
void releaseTransactionBuffer(size_t bytes, bool oneway);

// The buffer's size now.
size_t transactionBufferBytes();

}  // namespace binder_host
