// Uses the installed library as a client program would: records through parcels, the default
// implementation, the fallback registry and interface references.
#include <cstdio>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

using namespace aidl::vendor::orvex::hardware::zqfactoryinterface;

int main() {
    ::ndk::ScopedAParcel parcel(AParcel_create());
    IFacIntStr written{42, "device"};
    IFacIntStr read;
    // A parcel has one position for writing and reading, so it must go back to 0 before the record
    // just written can be read.
    bool ok = written.writeToParcel(parcel.get()) == STATUS_OK &&
              AParcel_setDataPosition(parcel.get(), 0) == STATUS_OK &&
              read.readFromParcel(parcel.get()) == STATUS_OK && read == written;

    auto fallback = ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>();
    ok = ok && IZqFactoryInterface::setDefaultImpl(fallback);
    ::ndk::ScopedAStatus status = IZqFactoryInterface::getDefaultImpl()->getDeviceInfo(1, &read);
    // The call was handed `read` as its result, so finding it still equal to {42, "device"} shows
    // that the fallback refused without touching it.
    ok = ok && status.getStatus() == STATUS_UNKNOWN_TRANSACTION && read == written;
    // A null binder must give a null reference, not the fallback registered above.
    ok = ok && IZqFactoryInterface::fromBinder(::ndk::SpAIBinder()) == nullptr;

    std::printf("%s %s\n", read.toString().c_str(), ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
