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

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

template <typename Record>
Record benchValue();

template <>
zqfactoryinterface::IFacIntStr benchValue<zqfactoryinterface::IFacIntStr>();
template <>
zqfactoryinterface::IFacIntStrStr benchValue<zqfactoryinterface::IFacIntStrStr>();
template <>
zqfactoryinterface::IFacBoolStr benchValue<zqfactoryinterface::IFacBoolStr>();
template <>
zqfactoryinterface::IFacIntByte benchValue<zqfactoryinterface::IFacIntByte>();
template <>
zqfactoryinterface::IOemIntIntInt benchValue<zqfactoryinterface::IOemIntIntInt>();
template <>
zqfactoryinterface::FmdCmdData benchValue<zqfactoryinterface::FmdCmdData>();
template <>
zqfactoryinterface::FmdEvent benchValue<zqfactoryinterface::FmdEvent>();

// Event `index` of a message; events differ from each other.
zqfactoryinterface::FmdEvent fmdEvent(int index);
zqfactoryinterface::FmdMsg fmdMessage(int eventCount);

// The arguments of the rtDDRTest rows.
struct DdrTestArguments {
    std::string mode = "stress";
    std::string size = "0x40000000";
    std::string pattern = "walking-ones-0x5a5a";
};

}  // namespace zq_bench
