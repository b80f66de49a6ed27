/*
 * Serves transactions on an object that lives in this process. The platform's own codes are
 * answered here, and codes in the interface range go to the class's onTransact once the token has
 * been checked. Dump and shell requests are unpacked into descriptors and arguments, then passed
 * to the same dump and shellCommand that callers in the process use. The extension is the one
 * thing changed here after construction: its mutex guards the pointer, which holds one strong
 * reference.
 */
#include <utility>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel_utils.h>

#include "binder/Binder.h"
#include "binder/CommandArguments.h"
#include "binder/SystemTransactions.h"
#include "parcel/Parcel.h"
#include "process/CallingIdentity.h"

namespace binder_host {

LocalBinder::LocalBinder(const AIBinder_Class* binderClass, void* userData)
    : mClass(binderClass), mUserData(userData) {
    // Set from the start, because AIBinder_prepareTransaction refuses a binder that has no class.
    clazz = binderClass;
}

LocalBinder::~LocalBinder() {
    mClass->onDestroy(mUserData);
    AIBinder_decStrong(mExtension);
}

binder_status_t LocalBinder::getExtension(AIBinder** ext) {
    MutexLock lock(mExtensionMutex);
    // The reference is taken under the lock: otherwise a concurrent setExtension could release the
    // last one between the read and the increment. The caller owns it.
    AIBinder_incStrong(mExtension);
    *ext = mExtension;
    return STATUS_OK;
}

bool LocalBinder::setExtension(AIBinder* ext) {
    // Taken before the old one is released, so setting the same extension again goes from one
    // reference to two and back, never through zero.
    AIBinder_incStrong(ext);
    AIBinder* old = nullptr;
    {
        MutexLock lock(mExtensionMutex);
        old = std::exchange(mExtension, ext);
    }
    // Released outside the lock: the old extension's last reference may run user code.
    AIBinder_decStrong(old);
    return true;
}

bool LocalBinder::associateClass(const AIBinder_Class* candidate) {
    // Another class object with the same descriptor is a collision, not the same interface.
    return candidate == mClass;
}

binder_status_t LocalBinder::deliver(transaction_code_t code, AParcel* request, AParcel* reply,
                                     binder_flags_t /*flags*/) {
    switch (code) {
        case kPingTransaction:
            return STATUS_OK;
        case kInterfaceTransaction:
            return ndk::AParcel_writeData(reply, mClass->descriptor);
        case kDumpTransaction:
            return dumpForPeer(request, reply);
        case kShellCommandTransaction:
            return shellCommandForPeer(request, reply);
        case kExtensionTransaction: {
            AIBinder* extension = nullptr;
            // This reference is ours to drop; the reply takes its own when the binder is written.
            getExtension(&extension);
            const binder_status_t status = AParcel_writeStrongBinder(reply, extension);
            AIBinder_decStrong(extension);
            return status;
        }
        default:
            break;
    }
    // The system codes lie above this range ('_PNG' is 0x5f504e47), so the switch has to come
    // first. One it does not list ends here as unknown.
    if (code < FIRST_CALL_TRANSACTION || code > LAST_CALL_TRANSACTION) {
        return STATUS_UNKNOWN_TRANSACTION;
    }
    // The class's callback only ever sees requests meant for its interface, unless the class
    // talks to code that writes no token.
    if (mClass->writesInterfaceToken && !skipInterfaceToken(request, mClass->interfaceToken)) {
        // On a match the position has moved past the token, so onTransact starts at the first
        // argument.
        return STATUS_BAD_TYPE;
    }
    // A named object, so that it lasts until onTransact has returned.
    ScopedServedBinder served(this);
    return mClass->onTransact(this, code, request, reply);
}

binder_status_t LocalBinder::dumpForPeer(const AParcel* request, AParcel* reply) {
    ::ndk::ScopedFileDescriptor fd;
    binder_status_t status = AParcel_readParcelFileDescriptor(request, fd.getR());
    CommandArguments arguments;
    if (status == STATUS_OK) status = readCommandArguments(request, &arguments);
    if (status != STATUS_OK) return status;
    // Written straight to the caller's own descriptor: nothing is gathered here.
    const binder_status_t dumped =
        dump(fd.get(), arguments.argv.data(), static_cast<uint32_t>(arguments.argv.size()));
    // The callback's status travels in the reply; the returned one tells only whether the request
    // could be read and the reply written.
    return AParcel_writeInt32(reply, dumped);
}

binder_status_t LocalBinder::shellCommandForPeer(const AParcel* request, AParcel* reply) {
    ::ndk::ScopedFileDescriptor in;
    ::ndk::ScopedFileDescriptor out;
    ::ndk::ScopedFileDescriptor err;
    binder_status_t status = STATUS_OK;
    for (::ndk::ScopedFileDescriptor* fd : {&in, &out, &err}) {
        // Read in the order they were sent: input, output, error. After a failure the rest are
        // skipped and the first status is kept.
        if (status == STATUS_OK) status = AParcel_readParcelFileDescriptor(request, fd->getR());
    }
    CommandArguments arguments;
    if (status == STATUS_OK) status = readCommandArguments(request, &arguments);
    if (status != STATUS_OK) return status;
    const binder_status_t handled =
        shellCommand(in.get(), out.get(), err.get(), arguments.argv.data(),
                     static_cast<uint32_t>(arguments.argv.size()));
    return AParcel_writeInt32(reply, handled);
}

binder_status_t LocalBinder::dump(int fd, const char** args, uint32_t numArgs) {
    // A class without the callback counts as a dump that wrote nothing, not as an error.
    if (mClass->onDump == nullptr) return STATUS_OK;
    return mClass->onDump(this, fd, args, numArgs);
}

binder_status_t LocalBinder::shellCommand(int in, int out, int err, const char** args,
                                          uint32_t numArgs) {
    if (mClass->handleShellCommand == nullptr) return STATUS_OK;
    return mClass->handleShellCommand(this, in, out, err, args, numArgs);
}

}  // namespace binder_host
