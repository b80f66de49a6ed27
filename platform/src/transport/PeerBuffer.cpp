#include "transport/PeerBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <new>

namespace binder_host {
namespace {

constexpr int kNeededSeals = F_SEAL_SHRINK | F_SEAL_GROW;

}  // namespace

std::unique_ptr<PeerBuffer> PeerBuffer::map(int fd, const BufferSlot& slot) {
    struct stat info {};
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kNeededSeals) != kNeededSeals || fstat(fd, &info) != 0 ||
        !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) < uint64_t{kTransactionBufferPageBytes} ||
        slot.index >= TransactionBufferPage::kSlots) {
        return nullptr;
    }
    void* mapped =
        mmap(nullptr, kTransactionBufferPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* page = static_cast<TransactionBufferPage*>(mapped);
    if (page->magic != TransactionBufferPage::kMagic ||
        page->slotCount != TransactionBufferPage::kSlots) {
        munmap(mapped, kTransactionBufferPageBytes);
        return nullptr;
    }
    std::unique_ptr<PeerBuffer> buffer(new (std::nothrow) PeerBuffer(page, slot));
    if (buffer == nullptr) munmap(mapped, kTransactionBufferPageBytes);
    return buffer;
}

PeerBuffer::~PeerBuffer() { munmap(mPage, kTransactionBufferPageBytes); }

binder_status_t PeerBuffer::reserve(size_t bytes, bool oneway) {
    const uint64_t limit = mPage->limit.load(std::memory_order_relaxed);
    if (!takeWithin(&mPage->inUse, bytes, limit)) return STATUS_FAILED_TRANSACTION;
    if (oneway && !takeWithin(&mPage->onewayInUse, bytes, limit / 2)) {
        giveBack(&mPage->inUse, bytes);
        return STATUS_FAILED_TRANSACTION;
    }
    // Counted in the slot after the buffer: a peer that closes the slot in between finds the
    // bytes not in it, and they are given back here.
    TransactionBufferPage::Slot& words = mPage->slots[mSlot.index];
    if (!addToSlot(&words.total, mSlot.generation, bytes)) {
        if (oneway) giveBack(&mPage->onewayInUse, bytes);
        giveBack(&mPage->inUse, bytes);
        return STATUS_DEAD_OBJECT;
    }
    if (oneway && !addToSlot(&words.oneway, mSlot.generation, bytes)) {
        // Closed in between: the total counted the bytes, and the peer released them with it.
        giveBack(&mPage->onewayInUse, bytes);
        return STATUS_DEAD_OBJECT;
    }
    return STATUS_OK;
}

void PeerBuffer::cancel(size_t bytes, bool oneway) {
    // Out of the slot first: should the peer close the slot in between, it counted the bytes as
    // never arrived and released them itself.
    TransactionBufferPage::Slot& words = mPage->slots[mSlot.index];
    if (oneway && takeFromSlot(&words.oneway, mSlot.generation, bytes)) {
        giveBack(&mPage->onewayInUse, bytes);
    }
    if (takeFromSlot(&words.total, mSlot.generation, bytes)) giveBack(&mPage->inUse, bytes);
}

}  // namespace binder_host
