#include "transport/TransactionBuffer.h"

#include <binder_host/transaction_buffer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/CacheLine.h"
#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {

constexpr const char* kBufferBytesVariable = "BINDER_HOST_TRANSACTION_BUFFER_BYTES";
// A device's: 1 MiB less the 8 KiB its driver keeps back.
constexpr size_t kDefaultBufferBytes = (size_t{1} << 20) - size_t{8} * 1024;
// What a device's driver counts for each queued oneway call beyond its data.
constexpr size_t kOnewayOverhead = 96;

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

// Without a lock: every request a process receives reserves and releases, on whichever reader
// or binder thread has it, and a lock shared by them all would have them queue on each other.
class TransactionBuffer {
public:
    bool reserve(size_t bytes, bool oneway) {
        const size_t limit = this->limit();
        // A smaller buffer set while requests hold more only refuses the next ones.
        if (!take(&mInUse, bytes, limit)) return false;
        if (oneway && !take(&mOnewayInUse, bytes, limit / 2)) {
            mInUse.fetch_sub(bytes);
            return false;
        }
        return true;
    }

    void release(size_t bytes, bool oneway) {
        if (oneway) mOnewayInUse.fetch_sub(bytes);
        mInUse.fetch_sub(bytes);
    }

    void setLimit(size_t bytes) { mLimit.store(bytes); }

    size_t limit() const {
        const size_t set = mLimit.load(std::memory_order_relaxed);
        return set != 0 ? set : mEnvironmentLimit;
    }

    size_t inUse() const { return mInUse.load(); }

private:
    static bool take(std::atomic<size_t>* used, size_t bytes, size_t limit) {
        size_t now = used->load(std::memory_order_relaxed);
        do {
            if (now > limit || bytes > limit - now) return false;
        } while (!used->compare_exchange_weak(now, now + bytes));
        return true;
    }

    // Each count on a cache line of its own, apart from the limits every reserve reads: a
    // write to one must not take the others from the caches of the threads that read them.
    // Made on the first transaction, so the variable is read then.
    const size_t mEnvironmentLimit = bufferBytesFromEnvironment();
    std::atomic<size_t> mLimit{0};
    alignas(kCacheLine) std::atomic<size_t> mInUse{0};
    alignas(kCacheLine) std::atomic<size_t> mOnewayInUse{0};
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
