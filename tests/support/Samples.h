// Non-trivial values of every kind the interface carries, so that a value lost, truncated or
// swapped on its way shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

namespace zq_test {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

// `variant` gives different values of the same kind, so that arguments in the wrong order
// show too.
template <typename T>
T sample(int variant);

// Reduces `variant` modulo 6, so it must not be negative: 8 picks index 2, INT32_MAX, and variants
// six apart give the same number.
template <>
inline int32_t sample<int32_t>(int variant) {
    const int32_t values[] = {-1234567, INT32_MIN, INT32_MAX, 0, 7, -1};
    return values[variant % 6];
}

// Variant 1 gives 0x7edcba987654320f: small variants change only the low half.
template <>
inline int64_t sample<int64_t>(int variant) {
    // The high half differs from the low one, so a cut to 32 bits shows.
    return static_cast<int64_t>(0x7edcba9876543210ULL) - variant;
}

// Only parity counts, so two flags show a swap when one variant is even and the other odd.
template <>
inline bool sample<bool>(int variant) {
    return variant % 2 == 0;
}

// Variants 4, 9, 14 and so on give the empty string. The others hold two- and three-byte UTF-8
// sequences, so a length counted in characters shows: variant 0 has 10 characters in 14 bytes.
template <>
inline std::string sample<std::string>(int variant) {
    if (variant % 5 == 4) return "";
    return "str" + std::to_string(variant) + " \xc3\xa9t\xc3\xa9 \xe2\x9c\x93";
}

// Holds each byte value once, zero included, starting at `variant` and wrapping: variant 3 runs
// from 3 up to 255 and ends 0, 1, 2.
template <>
inline std::vector<uint8_t> sample<std::vector<uint8_t>>(int variant) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i + variant));
    return bytes;
}

// The string takes the next variant, so it is empty when `variant` is 3, where the number is 0.
template <>
inline zqfactoryinterface::IFacIntStr sample<zqfactoryinterface::IFacIntStr>(int variant) {
    return zqfactoryinterface::IFacIntStr{sample<int32_t>(variant),
                                          sample<std::string>(variant + 1)};
}

// The middle string is empty for each variant, so a swap with the last one shows unless that is
// empty too, as at variant 2.
template <>
inline zqfactoryinterface::IFacIntStrStr sample<zqfactoryinterface::IFacIntStrStr>(int variant) {
    return zqfactoryinterface::IFacIntStrStr{sample<int32_t>(variant), "",
                                             sample<std::string>(variant + 2)};
}

template <>
inline zqfactoryinterface::IFacBoolStr sample<zqfactoryinterface::IFacBoolStr>(int variant) {
    return zqfactoryinterface::IFacBoolStr{true, sample<std::string>(variant)};
}

// The list holds both ends of the signed byte range; the last element wraps, so 200 becomes -56.
template <>
inline zqfactoryinterface::IFacIntByte sample<zqfactoryinterface::IFacIntByte>(int variant) {
    return zqfactoryinterface::IFacIntByte{sample<int32_t>(variant),
                                           {-128, 0, 127, static_cast<int8_t>(variant)}};
}

template <>
inline zqfactoryinterface::IOemIntIntInt sample<zqfactoryinterface::IOemIntIntInt>(int variant) {
    return zqfactoryinterface::IOemIntIntInt{-1 - variant, -2, INT32_MIN};
}

// Fields not set here keep the parcelable's own defaults, and each text set differs, so one that
// lands in another field shows.
template <>
inline zqfactoryinterface::FmdCmdData sample<zqfactoryinterface::FmdCmdData>(int variant) {
    zqfactoryinterface::FmdCmdData data;
    data.intValue1 = variant;
    data.intValue2 = -2;
    data.intValue3 = INT32_MAX;
    data.intValue4 = INT32_MIN;
    data.strValue1 = "one";
    data.strValue4 = sample<std::string>(variant);
    data.strValue7 = "seven";
    return data;
}

template <>
inline zqfactoryinterface::FmdEvent sample<zqfactoryinterface::FmdEvent>(int variant) {
    zqfactoryinterface::FmdEvent event;
    event.intValue1 = variant;
    event.intValue2 = -variant;
    event.intValue3 = 3;
    event.strValue1 = "first" + std::to_string(variant);
    event.strValue9 = sample<std::string>(variant);
    event.strValue17 = "last" + std::to_string(variant);
    return event;
}

// The events do not depend on `variant`; their own 1, 2, 3 show a list that was reordered or cut
// short.
template <>
inline zqfactoryinterface::FmdMsg sample<zqfactoryinterface::FmdMsg>(int variant) {
    zqfactoryinterface::FmdMsg message;
    message.intValue1 = variant;
    message.intValue2 = 22;
    message.intValue3 = -33;
    message.events = {sample<zqfactoryinterface::FmdEvent>(1),
                      sample<zqfactoryinterface::FmdEvent>(2),
                      sample<zqfactoryinterface::FmdEvent>(3)};
    return message;
}

}  // namespace zq_test
