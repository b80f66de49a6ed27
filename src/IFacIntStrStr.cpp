/*
 * Expands the shared record macro for IFacIntStrStr within the interface's own namespace.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStrStr.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

ZQFACTORY_DEFINE_RECORD(IFacIntStrStr)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
