// An Fmd message with its events, the argument of sendFmdData.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <android/binder_parcel.h>
#include <android/binder_parcelable_utils.h>
#include <android/binder_status.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/Export.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdEvent.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/RecordFields.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// A plain value. On the wire it is framed by its size, so readers accept it with fewer or
// more trailing fields than they know; fields travel in declaration order.
class ZQFACTORY_EXPORT FmdMsg {
public:
    int32_t intValue1 = 0;
    int32_t intValue2 = 0;
    int32_t intValue3 = 0;
    std::vector<FmdEvent> events;

    static const char* descriptor;
    // The interface is VINTF-stable, so are its records: a holder of either stability takes them.
    static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;

    // On failure the fields read before it keep their new values, the rest their old ones.
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const FmdMsg& other) const;
    bool operator!=(const FmdMsg& other) const { return !(*this == other); }
    std::string toString() const;
};

template <>
struct RecordFields<FmdMsg> {
    static constexpr auto list = std::make_tuple(
        field("intValue1", &FmdMsg::intValue1), field("intValue2", &FmdMsg::intValue2),
        field("intValue3", &FmdMsg::intValue3), field("events", &FmdMsg::events));
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
