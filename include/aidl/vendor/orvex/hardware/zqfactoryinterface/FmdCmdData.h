// An Fmd command, the argument of sendFmdOperation.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include <android/binder_parcel.h>
#include <android/binder_parcelable_utils.h>
#include <android/binder_status.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/Export.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/RecordFields.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// A plain value. On the wire it is framed by its size, so readers accept it with fewer or
// more trailing fields than they know; fields travel in declaration order.
class ZQFACTORY_EXPORT FmdCmdData {
public:
    int32_t intValue1 = 0;
    int32_t intValue2 = 0;
    int32_t intValue3 = 0;
    int32_t intValue4 = 0;
    std::string strValue1;
    std::string strValue2;
    std::string strValue3;
    std::string strValue4;
    std::string strValue5;
    std::string strValue6;
    std::string strValue7;

    static const char* descriptor;
    // The interface is VINTF-stable, so are its records: a holder of either stability takes them.
    static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;

    // On failure the fields read before it keep their new values, the rest their old ones.
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const FmdCmdData& other) const;
    bool operator!=(const FmdCmdData& other) const { return !(*this == other); }
    std::string toString() const;
};

template <>
struct RecordFields<FmdCmdData> {
    static constexpr auto list = std::make_tuple(
        field("intValue1", &FmdCmdData::intValue1), field("intValue2", &FmdCmdData::intValue2),
        field("intValue3", &FmdCmdData::intValue3), field("intValue4", &FmdCmdData::intValue4),
        field("strValue1", &FmdCmdData::strValue1), field("strValue2", &FmdCmdData::strValue2),
        field("strValue3", &FmdCmdData::strValue3), field("strValue4", &FmdCmdData::strValue4),
        field("strValue5", &FmdCmdData::strValue5), field("strValue6", &FmdCmdData::strValue6),
        field("strValue7", &FmdCmdData::strValue7));
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
