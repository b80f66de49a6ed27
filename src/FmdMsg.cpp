/*
 * Expands the shared record macro for FmdMsg, so the namespace must enclose it.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdMsg.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

ZQFACTORY_DEFINE_RECORD(FmdMsg)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
