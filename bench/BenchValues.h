// The values every record row encodes and decodes. Each field holds something other than its
// default (a zero or an empty string costs less, and protobuf would leave it out entirely), and
// the strings mix lengths inside and beyond std::string's in-place storage, as factory data
// does.
#pragma once

#include <string>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdCmdData.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdEvent.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdMsg.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacBoolStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntByte.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStrStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IOemIntIntInt.h>

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

template <typename Record>
Record benchValue();

template <>
IFacIntStr benchValue<IFacIntStr>();
template <>
IFacIntStrStr benchValue<IFacIntStrStr>();
template <>
IFacBoolStr benchValue<IFacBoolStr>();
template <>
IFacIntByte benchValue<IFacIntByte>();
template <>
IOemIntIntInt benchValue<IOemIntIntInt>();
template <>
FmdCmdData benchValue<FmdCmdData>();
template <>
FmdEvent benchValue<FmdEvent>();

// Event `index` of a message; events differ from each other.
FmdEvent fmdEvent(int index);
FmdMsg fmdMessage(int eventCount);

// The arguments of the rtDDRTest rows.
struct DdrTestArguments {
    std::string mode = "stress";
    std::string size = "0x40000000";
    std::string pattern = "walking-ones-0x5a5a";
};

}  // namespace zq_bench
