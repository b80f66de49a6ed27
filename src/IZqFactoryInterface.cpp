// Identity, load-time set-up, fallback registry and interface references.
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

#include <android/binder_interface_utils.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>

#include "BinderClass.h"
#include "TransactionDispatcher.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

const char* IZqFactoryInterface::descriptor =
    "vendor.orvex.hardware.zqfactoryinterface.IZqFactoryInterface";
const int32_t IZqFactoryInterface::version;

namespace {

AIBinder_Class* defineBinderClass() {
    using Data = ::ndk::ICInterface::ICInterfaceData;
    AIBinder_Class* clazz = AIBinder_Class_define(
        IZqFactoryInterface::descriptor, Data::onCreate, Data::onDestroy,
        _aidl_vendor_orvex_hardware_zqfactoryinterface_IZqFactoryInterface_onTransact);
    if (clazz != nullptr) {
        AIBinder_Class_setOnDump(clazz, Data::onDump);
        AIBinder_Class_setHandleShellCommand(clazz, Data::handleShellCommand);
    }
    return clazz;
}

}  // namespace

// Load order within this file: the hash (from the header), then the class, then the
// registration of the registry's release at unload.
AIBinder_Class* const binderClass = defineBinderClass();
std::shared_ptr<IZqFactoryInterface> IZqFactoryInterface::default_impl;

IZqFactoryInterface::IZqFactoryInterface() = default;
IZqFactoryInterface::~IZqFactoryInterface() = default;

bool IZqFactoryInterface::setDefaultImpl(const std::shared_ptr<IZqFactoryInterface>& impl) {
    // An empty argument never clears an earlier registration.
    if (impl == nullptr) return false;
    // Copy first, so the earlier object is released only once the new one is held.
    default_impl = impl;
    return true;
}

const std::shared_ptr<IZqFactoryInterface>& IZqFactoryInterface::getDefaultImpl() {
    return default_impl;
}

std::shared_ptr<IZqFactoryInterface> IZqFactoryInterface::fromBinder(
    const ::ndk::SpAIBinder& binder) {
    if (!AIBinder_associateClass(binder.get(), binderClass)) return nullptr;
    // A binder this process made for the class carries the object itself: no proxy needed.
    auto* data =
        static_cast<::ndk::ICInterface::ICInterfaceData*>(AIBinder_getUserData(binder.get()));
    if (data != nullptr && data->interface != nullptr) {
        return std::static_pointer_cast<IZqFactoryInterface>(data->interface);
    }
    return ::ndk::SharedRefBase::make<BpZqFactoryInterface>(binder);
}

binder_status_t IZqFactoryInterface::writeToParcel(
    AParcel* parcel, const std::shared_ptr<IZqFactoryInterface>& instance) {
    if (instance == nullptr) return AParcel_writeStrongBinder(parcel, nullptr);
    return AParcel_writeStrongBinder(parcel, instance->asBinder().get());
}

binder_status_t IZqFactoryInterface::readFromParcel(
    const AParcel* parcel, std::shared_ptr<IZqFactoryInterface>* instance) {
    ::ndk::SpAIBinder binder;
    binder_status_t status = AParcel_readStrongBinder(parcel, binder.getR());
    if (status != STATUS_OK) return status;
    *instance = fromBinder(binder);
    return STATUS_OK;
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
