/*
 * Expands the shared record macro for IFacBoolStr within the interface's own namespace.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacBoolStr.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

ZQFACTORY_DEFINE_RECORD(IFacBoolStr)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
