#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdMsg.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// In wire order.
const auto kFields =
    std::make_tuple(field("intValue1", &FmdMsg::intValue1), field("intValue2", &FmdMsg::intValue2),
                    field("intValue3", &FmdMsg::intValue3), field("events", &FmdMsg::events));

}  // namespace

ZQFACTORY_DEFINE_RECORD(FmdMsg, kFields)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
