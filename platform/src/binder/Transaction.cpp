// Requests and transactions: the path every call takes, whatever kind of binder serves it.
#include <memory>
#include <new>

#include <android/binder_ibinder.h>
#include <android/binder_parcel_utils.h>
#include <binder_host/test_support.h>

#include "binder/Binder.h"
#include "parcel/Parcel.h"
#include "support/SymbolAttributes.h"
#include "transport/SocketBinder.h"

namespace {

// AIBinder_transact refuses a call that has any other bit set.
constexpr binder_flags_t kKnownFlags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR;

}  // namespace

// Makes a request that is bound to this binder and already starts with the interface token. The
// caller's pointer is set only on success; on any failure the half-made request is released here.
BINDER_API binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
    if (binder_status_t failure = binder->prepareFailure.load(); failure != STATUS_OK) {
        return failure;
    }
    const AIBinder_Class* clazz = binder->clazz.load();
    // Without a class there is no interface token to identify the request by.
    if (clazz == nullptr) return STATUS_INVALID_OPERATION;
    binder_host::ParcelPointer request(binder_host::newParcel());
    if (request == nullptr) return STATUS_NO_MEMORY;
    // AIBinder_transact compares this, so a request can be sent only to the binder it was prepared
    // for.
    request->preparedFor = binder;
    if (binder_host::SocketBinder* remote = binder->asSocketBinder()) {
        request->data.sendsThrough(remote->outgoingRegions());
    }
    // An empty token could never be matched by skipInterfaceToken on the serving side, so the
    // request is refused before it is sent.
    if (clazz->writesInterfaceToken) {
        // Encoded once, when the class was defined.
        if (clazz->interfaceToken.empty()) return STATUS_BAD_VALUE;
        binder_status_t status = binder_host::writeItem(request.get(), clazz->interfaceToken.data(),
                                                        clazz->interfaceToken.size());
        if (status != STATUS_OK) return status;
    }
    if (const int32_t limit = binder->requestWriteLimit.load(); limit >= 0) {
        // The limit counts from after the token: with a 60-byte token and a limit of 8, writes may
        // reach byte 68, room for two int32 values. A negative limit leaves the parcel's own in
        // place.
        request->writeLimit = request->data.size() + static_cast<size_t>(limit);
    }
    *in = request.release();
    return STATUS_OK;
}

// Checks the request, delivers it and hands back a reply ready for reading. The caller's reply
// pointer is set only on success, so it must not be read after a failure.
BINDER_API binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code,
                                             AParcel** in, AParcel** out, binder_flags_t flags) {
    if (in == nullptr) return STATUS_UNEXPECTED_NULL;
    // The request is taken over on every path, so callers never release it twice.
    binder_host::ParcelPointer request(*in);
    *in = nullptr;
    if (binder == nullptr || request == nullptr || out == nullptr) return STATUS_UNEXPECTED_NULL;
    if ((flags & ~kKnownFlags) != 0) return STATUS_BAD_VALUE;
    if (request->preparedFor != binder) return STATUS_BAD_VALUE;
    // Comes after the argument checks, so a malformed call still gets its own error. The request
    // is used up here too.
    if (binder_status_t failure = binder->transactFailure.load(); failure != STATUS_OK) {
        return failure;
    }
    // Refused rather than sent without them, which would leave the receiver with items that
    // name nothing.
    if (!request->descriptors.empty() && !binder->carriesDescriptors()) {
        return STATUS_FDS_NOT_ALLOWED;
    }
    // Local stability keeps a binder in its process, as a device keeps it in its partition.
    if (binder->isRemote() && binder_host::carriesProcessLocalBinder(*request)) {
        return STATUS_BAD_TYPE;
    }
    // Stability is asked only of a remote binder; a call within the process skips the check.
    if (binder->isRemote() && !binder_host::stableEnoughFor(
                                  binder->stability.load(std::memory_order_relaxed), code, flags)) {
        return STATUS_BAD_TYPE;
    }
    binder_host::ParcelPointer reply(binder_host::newParcel());
    if (reply == nullptr) return STATUS_NO_MEMORY;
    // Writing left the position at the end, and the receiver reads from it.
    request->position = 0;
    // Counted before delivery, so a call that fails in deliver counts, while one refused above
    // does not.
    binder->transactionsDelivered.fetch_add(1, std::memory_order_relaxed);
    // Code and flags share one 64-bit value, so a reader never pairs the code of one call with the
    // flags of another. Code 3 with FLAG_ONEWAY (1) is stored as 0x0000000300000001.
    binder->lastTransaction.store((static_cast<uint64_t>(code) << 32) | flags,
                                  std::memory_order_relaxed);
    binder_status_t status = binder->deliver(code, request.get(), reply.get(), flags);
    if (status != STATUS_OK) return status;
    // Rewound like the request, so the caller reads the reply from its first byte.
    reply->position = 0;
    *out = reply.release();
    return STATUS_OK;
}

BINDER_API void AParcel_Host_setWriteLimit(AParcel* parcel, int32_t bytes) {
    if (parcel == nullptr) return;
    // Counted from the start of the parcel, unlike a binder's request limit, which leaves out the
    // token. A write that would end past it fails with STATUS_NO_MEMORY.
    parcel->writeLimit = bytes < 0 ? AParcel::kMaxSize : static_cast<size_t>(bytes);
}

BINDER_API void AIBinder_Host_setRequestWriteLimit(AIBinder* binder, int32_t bytes) {
    // Takes effect for requests prepared from now on; one already prepared keeps its limit. Every
    // negative value is stored as -1, meaning no limit.
    if (binder != nullptr) binder->requestWriteLimit = bytes < 0 ? -1 : bytes;
}

BINDER_API void AIBinder_Host_setPrepareFailure(AIBinder* binder, binder_status_t status) {
    // Stays in force for each later prepare until STATUS_OK is set.
    if (binder != nullptr) binder->prepareFailure = status;
}

BINDER_API void AIBinder_Host_setTransactFailure(AIBinder* binder, binder_status_t status) {
    // Also lasts until STATUS_OK is set. Calls failed this way never reach the binder and are not
    // counted.
    if (binder != nullptr) binder->transactFailure = status;
}

BINDER_API bool AIBinder_Host_getLastTransaction(const AIBinder* binder, transaction_code_t* code,
                                                 binder_flags_t* flags) {
    // Before the first delivery there is no last call to report, and the outputs stay untouched.
    if (binder == nullptr || binder->transactionsDelivered.load() == 0) return false;
    const uint64_t last = binder->lastTransaction.load();
    // The upper half is the code, the lower half the flags. Either output may be null when the
    // caller does not want it.
    if (code != nullptr) *code = static_cast<transaction_code_t>(last >> 32);
    if (flags != nullptr) *flags = static_cast<binder_flags_t>(last);
    return true;
}

BINDER_API int64_t AIBinder_Host_getTransactionCount(const AIBinder* binder) {
    return binder != nullptr ? binder->transactionsDelivered.load() : 0;
}
