// Test failure messages show records by their fields rather than as raw bytes.
#pragma once

#include <ostream>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// Found by argument-dependent lookup for every record of the interface, and used by gtest.
template <typename Record>
auto operator<<(std::ostream& out, const Record& record) -> decltype(record.toString(), out) {
    return out << record.toString();
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
