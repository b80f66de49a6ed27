// One event of an Fmd message.
#pragma once

#include <cstdint>
#include <string>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/Export.h>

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

    // On failure the fields read before it keep their new values, the rest their old ones.
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const FmdEvent& other) const;
    bool operator!=(const FmdEvent& other) const { return !(*this == other); }
    std::string toString() const;
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
