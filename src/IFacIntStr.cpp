/*
 * Expands the shared record macro for IFacIntStr within the interface's own namespace.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStr.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

ZQFACTORY_DEFINE_RECORD(IFacIntStr)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
