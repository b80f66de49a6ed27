/*
 * Expands the shared record macro for FmdEvent, named unqualified within its namespace.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdEvent.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

ZQFACTORY_DEFINE_RECORD(FmdEvent)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
