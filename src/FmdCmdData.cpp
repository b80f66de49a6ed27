#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdCmdData.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// In wire order.
const auto kFields = std::make_tuple(
    field("intValue1", &FmdCmdData::intValue1), field("intValue2", &FmdCmdData::intValue2),
    field("intValue3", &FmdCmdData::intValue3), field("intValue4", &FmdCmdData::intValue4),
    field("strValue1", &FmdCmdData::strValue1), field("strValue2", &FmdCmdData::strValue2),
    field("strValue3", &FmdCmdData::strValue3), field("strValue4", &FmdCmdData::strValue4),
    field("strValue5", &FmdCmdData::strValue5), field("strValue6", &FmdCmdData::strValue6),
    field("strValue7", &FmdCmdData::strValue7));

}  // namespace

ZQFACTORY_DEFINE_RECORD(FmdCmdData, kFields)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
