/*
 * Expands the shared record macro for IFacIntByte within the interface's own namespace.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntByte.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

ZQFACTORY_DEFINE_RECORD(IFacIntByte)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
