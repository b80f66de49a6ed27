#include "transport/TransactionBuffer.h"

#include <binder_host/transaction_buffer.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "support/Mutex.h"
#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {

constexpr const char* kBufferBytesVariable = "BINDER_HOST_TRANSACTION_BUFFER_BYTES";
// A device's: 1 MiB less the 8 KiB its driver keeps back.
constexpr size_t kDefaultBufferBytes = (size_t{1} << 20) - size_t{8} * 1024;
// What a device's driver counts for each queued oneway call beyond its data.
constexpr size_t kOnewayOverhead = 96;
// Peers may not shrink or grow the memory while they and we have it mapped.
constexpr int kPageSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

size_t bufferBytesFromEnvironment() {
    // Read once, on the first transaction.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const char* text = std::getenv(kBufferBytesVariable);
    if (text == nullptr || *text == '\0') return kDefaultBufferBytes;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno != 0 || value == 0 || text[0] == '-') {
        std::fprintf(stderr,
                     "binder: %s=%s is not a positive number of bytes; the transaction buffer "
                     "keeps its default of %zu bytes\n",
                     kBufferBytesVariable, text, kDefaultBufferBytes);
        return kDefaultBufferBytes;
    }
    return static_cast<size_t>(value);
}

// Without a lock: every request a process receives reserves and releases, on whichever thread
// has it, and a lock shared by them all would have them queue on each other. Only slots, one per
// connection, are handed out under one.
class TransactionBuffer {
public:
    TransactionBuffer() {
        const int fd =
            memfd_create("binder-host-transaction-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        void* shared = MAP_FAILED;
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(kTransactionBufferPageBytes)) == 0 &&
            fcntl(fd, F_ADD_SEALS, kPageSeals) == 0) {
            shared = mmap(nullptr, kTransactionBufferPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                          fd, 0);
        }
        if (shared != MAP_FAILED) {
            mFd = fd;
            mPage = static_cast<TransactionBufferPage*>(shared);
        } else {
            // Kept to this process: peers take their place as their requests arrive.
            if (fd >= 0) ::close(fd);
            mPage = static_cast<TransactionBufferPage*>(mmap(nullptr, kTransactionBufferPageBytes,
                                                             PROT_READ | PROT_WRITE,
                                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            if (mPage == MAP_FAILED) mPage = new TransactionBufferPage();
        }
        mPage->magic = TransactionBufferPage::kMagic;
        mPage->slotCount = TransactionBufferPage::kSlots;
        mPage->limit.store(mEnvironmentLimit);
        try {
            mFreeSlots.reserve(TransactionBufferPage::kSlots);
            for (uint32_t index = TransactionBufferPage::kSlots; index > 0; --index) {
                mFreeSlots.push_back(index - 1);
            }
        } catch (const std::bad_alloc&) {
            mFreeSlots.clear();
        }
    }

    bool reserve(size_t bytes, bool oneway) {
        const uint64_t limit = mPage->limit.load(std::memory_order_relaxed);
        // A smaller buffer set while requests hold more only refuses the next ones.
        if (!takeWithin(&mPage->inUse, bytes, limit)) return false;
        if (oneway && !takeWithin(&mPage->onewayInUse, bytes, limit / 2)) {
            giveBack(&mPage->inUse, bytes);
            return false;
        }
        return true;
    }

    void release(size_t bytes, bool oneway) {
        if (oneway) giveBack(&mPage->onewayInUse, bytes);
        giveBack(&mPage->inUse, bytes);
    }

    void setLimit(size_t bytes) {
        const size_t limit = bytes != 0 ? bytes : mEnvironmentLimit;
        size_t largest = mLargestLimit.load();
        while (limit > largest && !mLargestLimit.compare_exchange_weak(largest, limit)) {
        }
        mPage->limit.store(limit);
    }
    size_t largest() const { return mLargestLimit.load(); }
    size_t limit() const { return mPage->limit.load(std::memory_order_relaxed); }
    size_t inUse() const { return mPage->inUse.load(); }
    int fd() const { return mFd; }

    bool openSlot(BufferSlot* slot) EXCLUDES(mMutex) {
        slot->open = false;
        if (mFd < 0) return false;
        MutexLock lock(mMutex);
        if (mFreeSlots.empty()) return false;
        const uint32_t index = mFreeSlots.back();
        mFreeSlots.pop_back();
        TransactionBufferPage::Slot& words = mPage->slots[index];
        const uint32_t generation =
            static_cast<uint32_t>((slotGeneration(words.total.load()) + 1) & 0xffff);
        words.total.store(slotWord(generation, 0));
        words.oneway.store(slotWord(generation, 0));
        *slot = BufferSlot{index, generation, true};
        return true;
    }

    void releaseReserved(const BufferSlot& slot, size_t bytes, bool oneway) {
        // The slot counts it no more (unless its connection has ended, which counted it then);
        // the buffer releases it either way.
        if (slot.open && slot.index < TransactionBufferPage::kSlots) {
            TransactionBufferPage::Slot& words = mPage->slots[slot.index];
            takeFromSlot(&words.total, slot.generation, bytes);
            if (oneway) takeFromSlot(&words.oneway, slot.generation, bytes);
        }
        release(bytes, oneway);
    }

    void closeSlot(const BufferSlot& slot, size_t heldTotal, size_t heldOneway) EXCLUDES(mMutex) {
        if (!slot.open || slot.index >= TransactionBufferPage::kSlots) return;
        TransactionBufferPage::Slot& words = mPage->slots[slot.index];
        const uint64_t total = closeWord(&words.total, slot.generation);
        const uint64_t oneway = closeWord(&words.oneway, slot.generation);
        // Reserved, and never arrived: the peer's requests cut short by the connection's end.
        const uint64_t lostOneway = oneway > heldOneway ? oneway - heldOneway : 0;
        const uint64_t lostTotal = total > heldTotal ? total - heldTotal : 0;
        if (lostOneway > 0) giveBack(&mPage->onewayInUse, lostOneway);
        if (lostTotal > 0) giveBack(&mPage->inUse, lostTotal);
        MutexLock lock(mMutex);
        try {
            mFreeSlots.push_back(slot.index);
        } catch (const std::bad_alloc&) {
            // Never used again.
        }
    }

private:
    // Sets the closed bit of a word of `generation`; the bytes it counted.
    static uint64_t closeWord(std::atomic<uint64_t>* word, uint32_t generation) {
        uint64_t now = word->load();
        do {
            if (slotGeneration(now) != generation || (now & kSlotClosed) != 0) return 0;
        } while (!word->compare_exchange_weak(now, now | kSlotClosed));
        return now & kSlotBytes;
    }

    // Made on the first transaction, so the variable is read then.
    const size_t mEnvironmentLimit = bufferBytesFromEnvironment();
    std::atomic<size_t> mLargestLimit{mEnvironmentLimit};
    TransactionBufferPage* mPage = nullptr;
    int mFd = -1;
    Mutex mMutex;
    std::vector<uint32_t> mFreeSlots GUARDED_BY(mMutex);
};

TransactionBuffer& buffer() {
    // Never destroyed: binder threads may finish a request while the process exits.
    static auto* instance = new TransactionBuffer();
    return *instance;
}

}  // namespace

size_t transactionBufferCost(size_t dataSize, size_t objectCount, bool oneway) {
    const size_t data = std::max<size_t>((dataSize + 7) & ~size_t{7}, 8);
    return data + 8 * objectCount + (oneway ? kOnewayOverhead : 0);
}

bool reserveTransactionBuffer(size_t bytes, bool oneway) { return buffer().reserve(bytes, oneway); }

void releaseTransactionBuffer(size_t bytes, bool oneway) { buffer().release(bytes, oneway); }

size_t transactionBufferBytes() { return buffer().limit(); }

size_t largestTransactionBuffer() { return buffer().largest(); }

int transactionBufferFd() { return buffer().fd(); }

bool openBufferSlot(BufferSlot* slot) { return buffer().openSlot(slot); }

void releaseReservedBuffer(const BufferSlot& slot, size_t bytes, bool oneway) {
    buffer().releaseReserved(slot, bytes, oneway);
}

void closeBufferSlot(const BufferSlot& slot, size_t heldTotal, size_t heldOneway) {
    buffer().closeSlot(slot, heldTotal, heldOneway);
}

}  // namespace binder_host

BINDER_API void ABinderProcess_Host_setTransactionBufferBytes(size_t bytes) {
    binder_host::buffer().setLimit(bytes);
}

BINDER_API size_t ABinderProcess_Host_getTransactionBufferBytes(void) {
    return binder_host::buffer().limit();
}

BINDER_API size_t ABinderProcess_Host_getTransactionBufferBytesInUse(void) {
    return binder_host::buffer().inUse();
}
