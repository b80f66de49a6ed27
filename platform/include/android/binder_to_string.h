// Readable text for any value an interface carries, for toString() members and logs:
//   android::internal::ToString(value)
// Numbers as decimals, bool as true/false, strings as they are, a null optional or pointer as
// "(null)", containers as "[a, b]", binders as "binder:<address>", descriptors as "fd:<n>",
// parcelables through their toString(), enumerations through the toString() their header
// gives (else their number). A type with none of these is a compile error that says so.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>

namespace android {
namespace internal {
namespace details {

template <typename T, typename = void>
struct HasToStringMember : std::false_type {};
template <typename T>
struct HasToStringMember<T, std::void_t<decltype(std::declval<const T&>().toString())>>
    : std::true_type {};

// A free toString(value) found next to the type, as an enumeration's header declares it.
template <typename T, typename = void>
struct HasToStringFunction : std::false_type {};
template <typename T>
struct HasToStringFunction<T, std::void_t<decltype(toString(std::declval<const T&>()))>>
    : std::true_type {};

template <typename T, typename = void>
struct IsIterable : std::false_type {};
template <typename T>
struct IsIterable<T, std::void_t<decltype(std::begin(std::declval<const T&>())),
                                 decltype(std::end(std::declval<const T&>()))>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsSmartPointer : std::false_type {};
template <typename T>
struct IsSmartPointer<std::unique_ptr<T>> : std::true_type {};
template <typename T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};

template <typename T>
constexpr bool kAlwaysFalse = false;

inline std::string addressOf(const void* pointer) {
    char text[2 + 2 * sizeof(pointer) + 1];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

// A UTF-16 code unit as UTF-8; a lone surrogate becomes U+FFFD.
inline std::string utf8Of(char16_t unit) {
    uint32_t code = unit;
    if (code >= 0xd800 && code <= 0xdfff) code = 0xfffd;
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
    return out;
}

}  // namespace details

template <typename T>
std::string ToString(const T& value) {
    using namespace details;
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, char16_t>) {
        return utf8Of(value);
    } else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>) {
        // Bytes are numbers here, not characters.
        return std::to_string(static_cast<int>(value));
    } else if constexpr (std::is_arithmetic_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, ndk::SpAIBinder>) {
        return "binder:" + addressOf(value.get());
    } else if constexpr (std::is_same_v<T, ndk::ScopedFileDescriptor>) {
        return "fd:" + std::to_string(value.get());
    } else if constexpr (HasToStringMember<T>::value) {
        return value.toString();
    } else if constexpr (std::is_enum_v<T>) {
        if constexpr (HasToStringFunction<T>::value) {
            return toString(value);
        } else {
            return std::to_string(static_cast<std::underlying_type_t<T>>(value));
        }
    } else if constexpr (IsOptional<T>::value) {
        return value.has_value() ? ToString(*value) : "(null)";
    } else if constexpr (IsSmartPointer<T>::value) {
        using Pointee = typename T::element_type;
        if (value == nullptr) return "(null)";
        // An interface object has no text of its own; its address tells one from another.
        if constexpr (std::is_base_of_v<ndk::ICInterface, Pointee>) {
            return "interface:" + addressOf(value.get());
        } else {
            return ToString(*value);
        }
    } else if constexpr (IsIterable<T>::value) {
        std::string out = "[";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            out += ToString(element);
        }
        return out + "]";
    } else {
        static_assert(kAlwaysFalse<T>,
                      "android::internal::ToString: this type has no text; give it a "
                      "std::string toString() const member");
        return {};
    }
}

}  // namespace internal
}  // namespace android
