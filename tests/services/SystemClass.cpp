/*
 * Defines the binder class of a test service and answers its calls by transaction code. Two of the
 * calls create further binders of this same class, settle their stability and hand them to the
 * caller. One call leaves state behind: the binder it was given stays held in this process. Parcel
 * errors come back as the status of the call.
 */
#include <unistd.h>

#include <cstring>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder_platform.h>
#include <android/binder_stability.h>

#include "services/SystemProtocol.h"

namespace zq_test {
namespace {

binder_status_t onTransact(AIBinder*, transaction_code_t code, const AParcel* request,
                           AParcel* reply) {
    switch (code) {
        case kCallingSidCall: {
            const char* sid = AIBinder_getCallingSid();
            // A null sid goes with length -1, which writes a null string; strlen must not be given
            // the null.
            binder_status_t status = AParcel_writeString(
                reply, sid, sid != nullptr ? static_cast<int32_t>(std::strlen(sid)) : -1);
            if (status == STATUS_OK) status = AParcel_writeInt32(reply, getpid());
            return status;
        }
        case kTakeBinderCall: {
            ::ndk::SpAIBinder binder;
            return AParcel_readStrongBinder(request, binder.getR());
        }
        case kLocalBinderCall: {
            ::ndk::SpAIBinder local(AIBinder_new(systemClass(), nullptr));
            AIBinder_forceDowngradeToLocalStability(local.get());
            return AParcel_writeStrongBinder(reply, local.get());
        }
        case kKeepBinderCall: {
            static ::ndk::SpAIBinder kept;
            ::ndk::SpAIBinder binder;
            binder_status_t status = AParcel_readStrongBinder(request, binder.getR());
            // Replaced only after a good read, so a failed call leaves the earlier binder held.
            if (status == STATUS_OK) kept = binder;
            return status;
        }
        case kMarkedBinderCall: {
            int32_t mark = kNoMark;
            binder_status_t status = AParcel_readInt32(request, &mark);
            if (status != STATUS_OK) return status;
            ::ndk::SpAIBinder marked(AIBinder_new(systemClass(), nullptr));
            // The mark is set before the binder goes into the parcel. kNoMark, or a number outside
            // the enum, matches none of these and leaves the default stability.
            if (mark == kVendorMark) AIBinder_markVendorStability(marked.get());
            if (mark == kSystemMark) AIBinder_markSystemStability(marked.get());
            if (mark == kVintfMark) AIBinder_markVintfStability(marked.get());
            return AParcel_writeStrongBinder(reply, marked.get());
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

}  // namespace

AIBinder_Class* systemClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        kSystemDescriptor, [](void*) -> void* { return nullptr; }, [](void*) {}, onTransact);
    return clazz;
}

}  // namespace zq_test
