// A result: three int32.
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
class ZQFACTORY_EXPORT IOemIntIntInt {
public:
    int32_t intValue1 = 0;
    int32_t intValue2 = 0;
    int32_t intValue3 = 0;

    static const char* descriptor;
    // The interface is VINTF-stable, so are its records: a holder of either stability takes them.
    static const ::ndk::parcelable_stability_t _aidl_stability = ::ndk::STABILITY_VINTF;

    // On failure the fields read before it keep their new values, the rest their old ones.
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const IOemIntIntInt& other) const;
    bool operator!=(const IOemIntIntInt& other) const { return !(*this == other); }
    std::string toString() const;
};

template <>
struct RecordFields<IOemIntIntInt> {
    static constexpr auto list = std::make_tuple(field("intValue1", &IOemIntIntInt::intValue1),
                                                 field("intValue2", &IOemIntIntInt::intValue2),
                                                 field("intValue3", &IOemIntIntInt::intValue3));
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
