#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdEvent.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// In wire order.
const auto kFields = std::make_tuple(
    field("intValue1", &FmdEvent::intValue1), field("intValue2", &FmdEvent::intValue2),
    field("intValue3", &FmdEvent::intValue3), field("strValue1", &FmdEvent::strValue1),
    field("strValue2", &FmdEvent::strValue2), field("strValue3", &FmdEvent::strValue3),
    field("strValue4", &FmdEvent::strValue4), field("strValue5", &FmdEvent::strValue5),
    field("strValue6", &FmdEvent::strValue6), field("strValue7", &FmdEvent::strValue7),
    field("strValue8", &FmdEvent::strValue8), field("strValue9", &FmdEvent::strValue9),
    field("strValue10", &FmdEvent::strValue10), field("strValue11", &FmdEvent::strValue11),
    field("strValue12", &FmdEvent::strValue12), field("strValue13", &FmdEvent::strValue13),
    field("strValue14", &FmdEvent::strValue14), field("strValue15", &FmdEvent::strValue15),
    field("strValue16", &FmdEvent::strValue16), field("strValue17", &FmdEvent::strValue17));

}  // namespace

ZQFACTORY_DEFINE_RECORD(FmdEvent, kFields)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
