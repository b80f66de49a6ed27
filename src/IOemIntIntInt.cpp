#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IOemIntIntInt.h>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// In wire order.
const auto kFields = std::make_tuple(field("intValue1", &IOemIntIntInt::intValue1),
                                     field("intValue2", &IOemIntIntInt::intValue2),
                                     field("intValue3", &IOemIntIntInt::intValue3));

}  // namespace

ZQFACTORY_DEFINE_RECORD(IOemIntIntInt, kFields)

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
