#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStrStr.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// In wire order.
const auto kFields = std::make_tuple(field("intValue", &IFacIntStrStr::intValue),
                                     field("strValue1", &IFacIntStrStr::strValue1),
                                     field("strValue2", &IFacIntStrStr::strValue2));

}  // namespace

ZQFACTORY_DEFINE_RECORD(IFacIntStrStr, kFields)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
