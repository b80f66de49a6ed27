#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStr.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// In wire order.
const auto kFields = std::make_tuple(field("intValue", &IFacIntStr::intValue),
                                     field("strValue", &IFacIntStr::strValue));

}  // namespace

ZQFACTORY_DEFINE_RECORD(IFacIntStr, kFields)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
