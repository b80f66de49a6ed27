// Iterating over the values of an interface's enumeration:
//   for (MyEnum value : ndk::enum_range<MyEnum>()) ...
// The values come from the enumeration's own header, which lists them by specialising
// ndk::internal::enum_values:
//   namespace ndk::internal {
//   template <> constexpr inline std::array<MyEnum, 2> enum_values<MyEnum> = {MyEnum::A,
//   MyEnum::B};
//   }
#pragma once

#include <array>
#include <iterator>

namespace ndk {
namespace internal {

// Declared only: an enumeration without its list of values fails at link time, never quietly
// iterates over nothing.
template <typename EnumType>
extern std::array<EnumType, 0> enum_values;

}  // namespace internal

template <typename EnumType>
struct enum_range {
    constexpr auto begin() const { return std::begin(internal::enum_values<EnumType>); }
    constexpr auto end() const { return std::end(internal::enum_values<EnumType>); }
};

}  // namespace ndk
