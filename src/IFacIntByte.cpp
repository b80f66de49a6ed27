#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntByte.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// In wire order.
const auto kFields = std::make_tuple(field("intValue", &IFacIntByte::intValue),
                                     field("byteValues", &IFacIntByte::byteValues));

}  // namespace

ZQFACTORY_DEFINE_RECORD(IFacIntByte, kFields)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
