#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <android/binder_parcel_utils.h>

#include "Binder.h"
#include "CallingIdentity.h"
#include "Parcel.h"
#include "SystemTransactions.h"

namespace binder_host {

LocalBinder::LocalBinder(const AIBinder_Class* clazz, void* userData)
    : mClass(clazz), mUserData(userData) {
    this->clazz = clazz;
}

LocalBinder::~LocalBinder() {
    // The user data is destroyed first, while the reference to the extension is still held.
    mClass->onDestroy(mUserData);
    AIBinder_decStrong(mExtension);
}

binder_status_t LocalBinder::getExtension(AIBinder** ext) {
    MutexLock lock(mExtensionMutex);
    // Taken under the lock: otherwise a setExtension on another thread could swap the pointer and
    // release its last reference between the read and this increment. The caller owns the new
    // reference.
    AIBinder_incStrong(mExtension);
    *ext = mExtension;
    return STATUS_OK;
}

bool LocalBinder::setExtension(AIBinder* ext) {
    // Taken before the old one is let go, so setting the same extension again never drops its last
    // reference.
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

bool LocalBinder::associateClass(const AIBinder_Class* clazz) {
    // Another class object with the same descriptor is a collision, not the same interface.
    return clazz == mClass;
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
        case kExtensionTransaction: {
            AIBinder* extension = nullptr;
            getExtension(&extension);
            const binder_status_t status = AParcel_writeStrongBinder(reply, extension);
            AIBinder_decStrong(extension);
            return status;
        }
        default:
            break;
    }
    if (code < FIRST_CALL_TRANSACTION || code > LAST_CALL_TRANSACTION) {
        return STATUS_UNKNOWN_TRANSACTION;
    }
    // The class's callback only ever sees requests meant for its interface, unless the class
    // talks to code that writes no token.
    if (mClass->writesInterfaceToken && !skipInterfaceToken(request, mClass->descriptor)) {
        return STATUS_BAD_TYPE;
    }
    return mClass->onTransact(this, code, request, reply);
}

binder_status_t LocalBinder::dumpForPeer(const AParcel* request, AParcel* reply) {
    int32_t count = 0;
    binder_status_t status = AParcel_readInt32(request, &count);
    if (status != STATUS_OK) return status;
    // Each argument takes at least one int32, so a count the request cannot hold is refused.
    if (count < 0 || static_cast<size_t>(count) > remaining(request) / 4) return STATUS_BAD_VALUE;
    std::vector<std::string> arguments(static_cast<size_t>(count));
    for (std::string& argument : arguments) {
        status = ndk::AParcel_readData(request, &argument);
        if (status != STATUS_OK) return status;
    }
    std::vector<const char*> argv;
    argv.reserve(arguments.size());
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // The peer cannot receive our descriptor, so the output is captured and sent back.
    const int fd = memfd_create("binder-dump", MFD_CLOEXEC);
    if (fd < 0) return STATUS_NO_MEMORY;
    const binder_status_t dumped = dump(fd, argv.data(), static_cast<uint32_t>(argv.size()));
    std::vector<int8_t> output;
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size > 0 && static_cast<size_t>(size) <= kMaxDumpOutput) {
        output.resize(static_cast<size_t>(size));
        if (pread(fd, output.data(), output.size(), 0) != size) output.clear();
    }
    close(fd);
    status = AParcel_writeInt32(reply, dumped);
    if (status != STATUS_OK) return status;
    return AParcel_writeByteArray(reply, output.data(), static_cast<int32_t>(output.size()));
}

binder_status_t LocalBinder::dump(int fd, const char** args, uint32_t numArgs) {
    // A class without a dump callback succeeds and writes nothing.
    if (mClass->onDump == nullptr) return STATUS_OK;
    return mClass->onDump(this, fd, args, numArgs);
}

}  // namespace binder_host
