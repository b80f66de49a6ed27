/*
 * Expands the shared record macro for IOemIntIntInt within the interface's own namespace.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IOemIntIntInt.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

ZQFACTORY_DEFINE_RECORD(IOemIntIntInt)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
