/*
 * Implements the base behavior every binder shares and the C functions through which a program
 * reaches it. The functions check their arguments, answer null with a fixed value or status, and
 * hand the rest to the binder's virtual methods. Lifetime rests on two pieces of shared state: the
 * atomic strong count, which starts at 1 for the creator, and the WeakLink, whose mutex decides
 * between a last release and a promotion. The release that takes the count to 0 cuts the link and
 * then deletes the binder, while weak references keep the link itself.
 */
#include "binder/Binder.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include <binder_host/shell_command.h>
#include <binder_host/test_support.h>

#include "binder/SystemTransactions.h"
#include "parcel/Parcel.h"
#include "support/SymbolAttributes.h"
#include "transport/OwnedObjects.h"

// The link points back at this binder, and weak references share it, so it can outlive the binder
// and report it gone.
AIBinder::AIBinder() : weakLink(std::make_shared<binder_host::WeakLink>(this)) {}

AIBinder::~AIBinder() {
    // An id of 0 means that none was ever given, so there is nothing to forget.
    const uint64_t id = ownedId.load(std::memory_order_relaxed);
    if (id != 0) binder_host::forgetOwnedObject(id);
}

binder_status_t AIBinder::getExtension(AIBinder** ext) {
    binder_host::ParcelPointer request(binder_host::newParcel());
    binder_host::ParcelPointer reply(binder_host::newParcel());
    if (request == nullptr || reply == nullptr) return STATUS_NO_MEMORY;
    // The request stays empty: the code alone asks for the extension, and the binder comes back as
    // the reply's first item.
    binder_status_t status =
        deliver(binder_host::kExtensionTransaction, request.get(), reply.get(), 0);
    if (status != STATUS_OK) return status;
    // Reading must start at the reply's first item, wherever delivery left the position.
    reply->position = 0;
    return AParcel_readStrongBinder(reply.get(), ext);
}

namespace {

// Classes are never undefined; keeping them listed keeps them reachable until exit.
void rememberClass(AIBinder_Class* clazz) {
    // Allocated once and never deleted, so no static destructor frees the list at exit. The mutex
    // serializes classes defined on several threads.
    static auto* classes = new std::vector<AIBinder_Class*>();
    static binder_host::Mutex mutex;
    binder_host::MutexLock lock(mutex);
    classes->push_back(clazz);
}

}  // namespace

BINDER_API AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                                 AIBinder_Class_onCreate onCreate,
                                                 AIBinder_Class_onDestroy onDestroy,
                                                 AIBinder_Class_onTransact onTransact) {
    if (interfaceDescriptor == nullptr || onCreate == nullptr || onDestroy == nullptr ||
        onTransact == nullptr) {
        return nullptr;
    }
    auto* clazz = new (std::nothrow) AIBinder_Class();
    if (clazz == nullptr) return nullptr;
    clazz->descriptor = interfaceDescriptor;
    // A descriptor that cannot be encoded does not fail the definition. Clearing the token leaves
    // no partial bytes behind, and the class is still returned.
    if (!binder_host::encodeStringItem(clazz->descriptor, &clazz->interfaceToken)) {
        clazz->interfaceToken.clear();
    }
    clazz->onCreate = onCreate;
    clazz->onDestroy = onDestroy;
    clazz->onTransact = onTransact;
    rememberClass(clazz);
    return clazz;
}

BINDER_API void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    if (clazz != nullptr) clazz->onDump = onDump;
}

BINDER_API void AIBinder_Class_setHandleShellCommand(
    AIBinder_Class* clazz, AIBinder_handleShellCommand handleShellCommand) {
    if (clazz != nullptr) clazz->handleShellCommand = handleShellCommand;
}

BINDER_API const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return clazz != nullptr ? clazz->descriptor.c_str() : nullptr;
}

BINDER_API void AIBinder_Class_disableInterfaceTokenHeader(AIBinder_Class* clazz) {
    if (clazz != nullptr) clazz->writesInterfaceToken = false;
}

BINDER_API void AIBinder_Class_setTransactionCodeToFunctionNameMap(
    AIBinder_Class* clazz, const char** transactionCodeToFunctionMap, size_t length) {
    if (clazz == nullptr) return;
    // Only the pointer is kept, so the array must stay valid as long as names may be looked up. A
    // null map gets a count of 0, which makes each lookup return null before it indexes.
    clazz->functionNames = transactionCodeToFunctionMap;
    clazz->functionNameCount = transactionCodeToFunctionMap != nullptr ? length : 0;
}

BINDER_API const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz,
                                                      transaction_code_t code) {
    // Codes below the first call code are refused before the subtraction, which is unsigned and
    // would wrap. With FIRST_CALL_TRANSACTION at 1 and two names, code 2 gives index 1, the last
    // name, and code 3 gives null.
    if (clazz == nullptr || code < FIRST_CALL_TRANSACTION) return nullptr;
    const size_t index = code - FIRST_CALL_TRANSACTION;
    return index < clazz->functionNameCount ? clazz->functionNames[index] : nullptr;
}

BINDER_API AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (clazz == nullptr) return nullptr;
    // The user data exists before the binder does, so a failed allocation has to hand it back to
    // onDestroy here. On success the caller owns the one strong reference.
    void* userData = clazz->onCreate(args);
    auto* binder = new (std::nothrow) binder_host::LocalBinder(clazz, userData);
    if (binder == nullptr) clazz->onDestroy(userData);
    return binder;
}

BINDER_API bool AIBinder_isRemote(const AIBinder* binder) {
    return binder != nullptr && binder->isRemote();
}

BINDER_API bool AIBinder_isAlive(const AIBinder* binder) {
    return binder != nullptr && binder->isAlive();
}

BINDER_API binder_status_t AIBinder_ping(AIBinder* binder) {
    return binder != nullptr ? binder->ping() : STATUS_UNEXPECTED_NULL;
}

BINDER_API binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args,
                                         uint32_t numArgs) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    // A null array is accepted only together with a count of 0.
    if (args == nullptr && numArgs > 0) return STATUS_BAD_VALUE;
    return binder->dump(fd, args, numArgs);
}

BINDER_API binder_status_t AIBinder_Host_shellCommand(AIBinder* binder, int in, int out, int err,
                                                      const char** args, uint32_t numArgs) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    if (args == nullptr && numArgs > 0) return STATUS_BAD_VALUE;
    return binder->shellCommand(in, out, err, args, numArgs);
}

BINDER_API void AIBinder_incStrong(AIBinder* binder) {
    // Relaxed order is enough, because the caller must already hold a reference that keeps the
    // binder alive.
    if (binder != nullptr) binder->strong.fetch_add(1, std::memory_order_relaxed);
}

BINDER_API void AIBinder_decStrong(AIBinder* binder) {
    if (binder == nullptr) return;
    // Holds the count before the release: 2 leaves one holder, 1 was the last reference, and 0 or
    // less means one release too many. The ordering makes what other holders wrote before their
    // releases visible to the thread that deletes.
    const int32_t before = binder->strong.fetch_sub(1, std::memory_order_acq_rel);
    if (before > 1) return;
    if (before < 1) {
        std::fprintf(stderr, "AIBinder_decStrong: binder %p released more often than held\n",
                     static_cast<void*>(binder));
        std::abort();
    }
    {
        // From here on no promotion can succeed: the count is 0 and the link is cut.
        binder_host::MutexLock lock(binder->weakLink->mutex);
        // Taking the mutex also waits for a promotion that has already read the pointer, so the
        // binder is not deleted while its count is being looked at.
        binder->weakLink->binder = nullptr;
    }
    // Must come after the lock's scope ends: the binder may own the last reference to the link,
    // and deleting it would then destroy the mutex.
    delete binder;
}

BINDER_API int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
    return binder != nullptr ? binder->strong.load(std::memory_order_relaxed) : -1;
}

BINDER_API bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    if (binder == nullptr || clazz == nullptr) return false;
    return binder->associateClass(clazz);
}

BINDER_API const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    return binder != nullptr ? binder->clazz.load() : nullptr;
}

BINDER_API void* AIBinder_getUserData(AIBinder* binder) {
    return binder != nullptr ? binder->userData() : nullptr;
}

BINDER_API bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs) {
    // Null sorts before any binder, and two nulls are equivalent.
    if (lhs == nullptr || rhs == nullptr) return lhs == nullptr && rhs != nullptr;
    // std::less gives a total order even for unrelated pointers, which a plain < does not promise.
    return std::less<const binder_host::WeakLink*>()(lhs->identity().get(), rhs->identity().get());
}

BINDER_API binder_status_t AIBinder_setExtension(AIBinder* binder, AIBinder* ext) {
    if (binder == nullptr || ext == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->setExtension(ext) ? STATUS_OK : STATUS_INVALID_OPERATION;
}

BINDER_API binder_status_t AIBinder_getExtension(AIBinder* binder, AIBinder** outExt) {
    if (outExt == nullptr) return STATUS_UNEXPECTED_NULL;
    *outExt = nullptr;
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->getExtension(outExt);
}

BINDER_API AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    auto* weak = new (std::nothrow) AIBinder_Weak();
    if (weak != nullptr) {
        // The link serves promotion and the identity serves ordering. The strong count is
        // untouched, so a weak reference does not keep the binder alive.
        weak->link = binder->weakLink;
        weak->identity = binder->identity();
    }
    return weak;
}

BINDER_API AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak) {
    if (weak == nullptr) return nullptr;
    auto* clone = new (std::nothrow) AIBinder_Weak();
    if (clone != nullptr) {
        // Copied from the weak reference alone, so cloning works even after the binder is gone.
        clone->link = weak->link;
        clone->identity = weak->identity;
    }
    return clone;
}

BINDER_API bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs) {
    if (lhs == nullptr || rhs == nullptr) return lhs == nullptr && rhs != nullptr;
    return std::less<const binder_host::WeakLink*>()(lhs->identity.get(), rhs->identity.get());
}

BINDER_API void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) { delete weakBinder; }

BINDER_API AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr) return nullptr;
    // Held across both the read and the increment, so the last release cannot delete the binder in
    // between. If the count is already 0 but the link not yet cut, tryIncStrong refuses. A
    // non-null result carries a new strong reference that the caller must release.
    binder_host::MutexLock lock(weakBinder->link->mutex);
    AIBinder* binder = weakBinder->link->binder;
    if (binder == nullptr) return nullptr;
    return binder->tryIncStrong() ? binder : nullptr;
}
