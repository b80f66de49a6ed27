#include <string>

#include <android/binder_parcel_utils.h>

#include "Binder.h"
#include "CallingIdentity.h"
#include "Parcel.h"

namespace binder_host {

LocalBinder::LocalBinder(const AIBinder_Class* clazz, void* userData)
    : mClass(clazz), mUserData(userData) {
    this->clazz = clazz;
}

LocalBinder::~LocalBinder() { mClass->onDestroy(mUserData); }

bool LocalBinder::associateClass(const AIBinder_Class* clazz) {
    // Another class object with the same descriptor is a collision, not the same interface.
    return clazz == mClass;
}

binder_status_t LocalBinder::deliver(transaction_code_t code, AParcel* request, AParcel* reply,
                                     binder_flags_t /*flags*/) {
    if (code < FIRST_CALL_TRANSACTION || code > LAST_CALL_TRANSACTION) {
        return STATUS_UNKNOWN_TRANSACTION;
    }
    // The class's callback only ever sees requests meant for its interface.
    std::string token;
    if (ndk::AParcel_readData(request, &token) != STATUS_OK || token != mClass->descriptor) {
        return STATUS_BAD_TYPE;
    }
    return mClass->onTransact(this, code, request, reply);
}

binder_status_t LocalBinder::dump(int fd, const char** args, uint32_t numArgs) {
    if (mClass->onDump == nullptr) return STATUS_OK;
    return mClass->onDump(this, fd, args, numArgs);
}

}  // namespace binder_host
