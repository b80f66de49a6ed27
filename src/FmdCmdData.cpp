/*
 * Expands the shared record macro for FmdCmdData inside the namespace that declares it.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdCmdData.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

ZQFACTORY_DEFINE_RECORD(FmdCmdData)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
