// The service side: the base class of a service's implementation.
#pragma once

#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/Export.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// A service implements the 53 methods; the stub makes the object's binder on the first
// asBinder call, marks it VINTF-stable and answers the version queries itself. Binder threads
// enter the methods concurrently: serialising them is the implementation's business.
class ZQFACTORY_EXPORT BnZqFactoryInterface : public ::ndk::BnCInterface<IZqFactoryInterface> {
public:
    BnZqFactoryInterface();
    ~BnZqFactoryInterface() override;

    ::ndk::ScopedAStatus getInterfaceVersion(int32_t* result) final;
    ::ndk::ScopedAStatus getInterfaceHash(std::string* result) final;

protected:
    ::ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
