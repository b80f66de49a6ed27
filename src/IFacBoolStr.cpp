#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacBoolStr.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// In wire order.
const auto kFields = std::make_tuple(field("boolValue", &IFacBoolStr::boolValue),
                                     field("strValue", &IFacBoolStr::strValue));

}  // namespace

ZQFACTORY_DEFINE_RECORD(IFacBoolStr, kFields)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
