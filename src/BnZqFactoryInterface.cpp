/*
 * The service side of the interface: it wraps the service object in a binder of the library's one
 * class, and answers the version and hash queries from IZqFactoryInterface's own values.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BnZqFactoryInterface.h>

#include <android/binder_stability.h>

#include "BinderClass.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

BnZqFactoryInterface::BnZqFactoryInterface() = default;
BnZqFactoryInterface::~BnZqFactoryInterface() = default;

::ndk::SpAIBinder BnZqFactoryInterface::createBinder() {
    // The class's create callback takes the object's strong reference for the user data.
    AIBinder* binder = AIBinder_new(binderClass, static_cast<::ndk::ICInterface*>(this));
    // Marked before the binder is handed out, as its stability must be settled before it is first
    // sent.
    AIBinder_markVintfStability(binder);
    // Takes over the reference AIBinder_new returned, without adding another.
    return ::ndk::SpAIBinder(binder);
}

::ndk::ScopedAStatus BnZqFactoryInterface::getInterfaceVersion(int32_t* result) {
    *result = IZqFactoryInterface::version;
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::ScopedAStatus BnZqFactoryInterface::getInterfaceHash(std::string* result) {
    *result = IZqFactoryInterface::hash;
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
