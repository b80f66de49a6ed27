// The library's side of the method table: the flags every call carries, and a check that the
// table and the transaction codes agree.
#pragma once

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTable.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// Every call carries the vendor-private flag; none is one-way.
constexpr binder_flags_t kCallFlags = FLAG_PRIVATE_VENDOR;

// The code of every method follows its position in the table.
namespace method_table_check {
constexpr transaction_code_t kCodes[] = {
#define ZQFACTORY_METHOD_CODE_ENTRY(name) IZqFactoryInterface::TRANSACTION_##name,
    ZQFACTORY_METHODS(ZQFACTORY_METHOD_CODE_ENTRY)
#undef ZQFACTORY_METHOD_CODE_ENTRY
};
constexpr bool codesFollowTable() {
    for (size_t i = 0; i < std::size(kCodes); ++i) {
        if (kCodes[i] != FIRST_CALL_TRANSACTION + i) return false;
    }
    return std::size(kCodes) == 53;
}
static_assert(codesFollowTable(), "the method table lists the 53 methods in code order");
}  // namespace method_table_check

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
