/*
 * Counts the bytes that transactions hold across the whole process and refuses a reservation that
 * would pass the limit. The limit is the one set through the API, else the one from the
 * environment, else the default. Individual reservations are not recorded, so each release must
 * repeat the byte count and oneway flag of its reservation. One mutex guards the limits and both
 * counts.
 */
#include "TransactionBuffer.h"

#include <binder_host/transaction_buffer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Export.h"
#include "Mutex.h"

namespace binder_host {
namespace {

constexpr const char* kBufferBytesVariable = "BINDER_HOST_TRANSACTION_BUFFER_BYTES";
constexpr size_t kDefaultBufferBytes = size_t{1} << 20;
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
    // Trailing text is refused, so "64k" gives the default. errno is cleared beforehand because
    // strtoull reports overflow only through it and a success leaves an old value in place.
    if (*end != '\0' || errno != 0 || value == 0 || text[0] == '-') {
        std::fprintf(stderr,
                     "binder: %s=%s is not a positive number of bytes; the transaction buffer "
                     "keeps its default of %zu bytes\n",
                     kBufferBytesVariable, text, kDefaultBufferBytes);
        return kDefaultBufferBytes;
    }
    return static_cast<size_t>(value);
}

class TransactionBuffer {
public:
    // Oneway calls may fill only half of the limit, which leaves room for calls that wait for a
    // reply. With a limit of 1048576 and 500000 oneway bytes in use, a oneway request for 30000 is
    // refused because 24288 remain of its half, while a two-way one passes. The checks subtract
    // rather than add, so a huge size cannot wrap, and both come before the counts change.
    bool reserve(size_t bytes, bool oneway) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        const size_t limit = limitLocked();
        // A smaller buffer set while requests hold more only refuses the next ones.
        if (mInUse > limit || bytes > limit - mInUse) return false;
        if (oneway && (mOnewayInUse > limit / 2 || bytes > limit / 2 - mOnewayInUse)) {
            return false;
        }
        mInUse += bytes;
        if (oneway) mOnewayInUse += bytes;
        return true;
    }

    // The counts are unsigned: releasing more than was reserved would wrap them to a huge value,
    // and later reservations would be refused.
    void release(size_t bytes, bool oneway) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        mInUse -= bytes;
        if (oneway) mOnewayInUse -= bytes;
    }

    // Zero removes the set limit, and the environment's value or the default applies again. Bytes
    // already reserved stay counted.
    void setLimit(size_t bytes) EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        mLimit = bytes;
    }

    size_t limit() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        return limitLocked();
    }

    size_t inUse() EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        return mInUse;
    }

private:
    // Zero means "not set" in both fields. The environment's value is kept after the first read,
    // so a complaint about bad text is not repeated for each request.
    size_t limitLocked() REQUIRES(mMutex) {
        if (mLimit != 0) return mLimit;
        if (mEnvironmentLimit == 0) mEnvironmentLimit = bufferBytesFromEnvironment();
        return mEnvironmentLimit;
    }

    Mutex mMutex;
    size_t mLimit GUARDED_BY(mMutex) = 0;
    size_t mEnvironmentLimit GUARDED_BY(mMutex) = 0;
    size_t mInUse GUARDED_BY(mMutex) = 0;
    // The oneway share of mInUse, not an addition to it.
    size_t mOnewayInUse GUARDED_BY(mMutex) = 0;
};

TransactionBuffer& buffer() {
    // Never destroyed: binder threads may finish a request while the process exits.
    static auto* instance = new TransactionBuffer();
    return *instance;
}

}  // namespace

// The data is rounded up to 8 bytes with a minimum of 8, so an empty request still costs
// something. A oneway call with 5 data bytes and one object costs 8 + 8 + 96 = 112.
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
