// One event of an Fmd message.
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
class ZQFACTORY_EXPORT FmdEvent {
public:
    int32_t intValue1 = 0;
    int32_t intValue2 = 0;
    int32_t intValue3 = 0;
    std::string strValue1;
    std::string strValue2;
    std::string strValue3;
    std::string strValue4;
    std::string strValue5;
    std::string strValue6;
    std::string strValue7;
    std::string strValue8;
    std::string strValue9;
    std::string strValue10;
    std::string strValue11;
    std::string strValue12;
    std::string strValue13;
    std::string strValue14;
    std::string strValue15;
    std::string strValue16;
    std::string strValue17;

    static const char* descriptor;
    // The interface is VINTF-stable, so are its records: a holder of either stability takes them.
    static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;

    // On failure the fields read before it keep their new values, the rest their old ones.
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const FmdEvent& other) const;
    bool operator!=(const FmdEvent& other) const { return !(*this == other); }
    std::string toString() const;
};

template <>
struct RecordFields<FmdEvent> {
    static constexpr auto list = std::make_tuple(
        field("intValue1", &FmdEvent::intValue1), field("intValue2", &FmdEvent::intValue2),
        field("intValue3", &FmdEvent::intValue3), field("strValue1", &FmdEvent::strValue1),
        field("strValue2", &FmdEvent::strValue2), field("strValue3", &FmdEvent::strValue3),
        field("strValue4", &FmdEvent::strValue4), field("strValue5", &FmdEvent::strValue5),
        field("strValue6", &FmdEvent::strValue6), field("strValue7", &FmdEvent::strValue7),
        field("strValue8", &FmdEvent::strValue8), field("strValue9", &FmdEvent::strValue9),
        field("strValue10", &FmdEvent::strValue10), field("strValue11", &FmdEvent::strValue11),
        field("strValue12", &FmdEvent::strValue12), field("strValue13", &FmdEvent::strValue13),
        field("strValue14", &FmdEvent::strValue14), field("strValue15", &FmdEvent::strValue15),
        field("strValue16", &FmdEvent::strValue16), field("strValue17", &FmdEvent::strValue17));
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
