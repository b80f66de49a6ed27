// A parent project's program: a service object of its own, reached through its binder.
#include <cstdio>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BnZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <android/binder_to_string.h>

using namespace aidl::vendor::orvex::hardware::zqfactoryinterface;

int main() {
    auto fallback = ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>();
    IFacIntStr result{7, "kept"};
    ::ndk::ScopedAStatus status = fallback->getDeviceInfo(1, &result);
    bool ok = status.getStatus() == STATUS_UNKNOWN_TRANSACTION && result.strValue == "kept";
    ok = ok && IZqFactoryInterface::fromBinder(::ndk::SpAIBinder()) == nullptr;
    std::printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
