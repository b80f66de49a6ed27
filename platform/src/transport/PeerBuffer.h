// The transaction buffer of the process at the other end of a connection, as its sender sees it:
// a request takes its place there before it is sent, so that one that does not fit fails at
// once, whatever the receiver is doing (TransactionBufferPage.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <android/binder_status.h>

#include "transport/TransactionBufferPage.h"

namespace binder_host {

class PeerBuffer {
public:
    // Maps the peer's buffer from `fd` (kept by the caller), with the slot the peer gave this
    // connection; null when it is not a buffer one can rely on: not sealed against shrinking
    // (a peer could make our reads fault), too small, or another kind of memory.
    static std::unique_ptr<PeerBuffer> map(int fd, const BufferSlot& slot);
    ~PeerBuffer();
    PeerBuffer(const PeerBuffer&) = delete;
    PeerBuffer& operator=(const PeerBuffer&) = delete;

    // Takes `bytes` of the peer's buffer (and of its oneway half): STATUS_FAILED_TRANSACTION
    // when they do not fit, STATUS_DEAD_OBJECT when the peer has closed this connection's slot.
    binder_status_t reserve(size_t bytes, bool oneway);
    // Gives back a reservation whose request was never sent.
    void cancel(size_t bytes, bool oneway);

private:
    PeerBuffer(TransactionBufferPage* page, const BufferSlot& slot) : mPage(page), mSlot(slot) {}

    TransactionBufferPage* const mPage;
    const BufferSlot mSlot;
};

}  // namespace binder_host
