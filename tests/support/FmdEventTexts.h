// The seventeen texts of an FMD event, so that a test fills or checks them in one loop.
#pragma once

#include <array>
#include <string>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdEvent.h>

namespace zq_test {

inline std::array<std::string*, 17> textsOf(
    ::aidl::vendor::orvex::hardware::zqfactoryinterface::FmdEvent& event) {
    return {
        &event.strValue1,  &event.strValue2,  &event.strValue3,  &event.strValue4,
        &event.strValue5,  &event.strValue6,  &event.strValue7,  &event.strValue8,
        &event.strValue9,  &event.strValue10, &event.strValue11, &event.strValue12,
        &event.strValue13, &event.strValue14, &event.strValue15, &event.strValue16,
        &event.strValue17,
    };
}

}  // namespace zq_test
