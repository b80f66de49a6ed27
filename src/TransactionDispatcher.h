// The transaction callback of the interface's binder class. Private to the library.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// Decodes the request of a transaction on a service's binder, calls the implementation and
// encodes its status and result. The result reports the marshalling, not the method's outcome.
binder_status_t _aidl_vendor_orvex_hardware_zqfactoryinterface_IZqFactoryInterface_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out);

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
