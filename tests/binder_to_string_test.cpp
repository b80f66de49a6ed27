// Readable text for the values an interface carries, and iterating an enumeration's values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_enums.h>
#include <android/binder_to_string.h>

namespace zq_test {
namespace {

// Checks the text ToString gives for scalars, strings, enums, objects, nullable wrappers, vectors
// and binder handles, then the order in which enum_range walks an enumeration. Mode serves both
// tests, having a free toString beside it and a value list specialised in ndk::internal.
enum class Mode : int32_t { kIdle = 0, kBusy = 5 };
// As an enumeration's header declares it.
std::string toString(Mode mode) { return mode == Mode::kIdle ? "IDLE" : "BUSY"; }

// Has no toString, so its text is the underlying number, printed as a digit although int8_t is a
// character type.
enum class Bare : int8_t { kOne = 1 };

struct Named {
    std::string toString() const { return "Named{}"; }
};

}  // namespace
}  // namespace zq_test

namespace ndk::internal {
// Must come before the first use of enum_range<Mode>, which reads this list.
template <>
constexpr inline std::array<zq_test::Mode, 2> enum_values<zq_test::Mode> = {zq_test::Mode::kIdle,
                                                                            zq_test::Mode::kBusy};
}  // namespace ndk::internal

namespace zq_test {
namespace {

using ::android::internal::ToString;

TEST(BinderToString, EachKindHasItsText) {
    EXPECT_EQ(ToString(true), "true");
    EXPECT_EQ(ToString(int32_t{-3}), "-3");
    EXPECT_EQ(ToString(int8_t{-1}), "-1");
    EXPECT_EQ(ToString(uint8_t{200}), "200");
    // The largest uint64_t; a detour through a signed type would print -1.
    EXPECT_EQ(ToString(uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(ToString(char16_t{0xe9}), "\xc3\xa9");
    // A lone surrogate has no UTF-8 form, so U+FFFD (EF BF BD) stands in.
    EXPECT_EQ(ToString(char16_t{0xd800}), "\xef\xbf\xbd");
    EXPECT_EQ(ToString(std::string("text")), "text");
    EXPECT_EQ(ToString(Mode::kBusy), "BUSY");
    EXPECT_EQ(ToString(Bare::kOne), "1");
    EXPECT_EQ(ToString(Named{}), "Named{}");
    EXPECT_EQ(ToString(std::optional<int32_t>()), "(null)");
    EXPECT_EQ(ToString(std::optional<std::string>("x")), "x");
    EXPECT_EQ(ToString(std::make_unique<int32_t>(4)), "4");
    EXPECT_EQ(ToString(std::shared_ptr<Named>()), "(null)");
    // Elements of vector<bool> are proxies, not bool references.
    EXPECT_EQ(ToString(std::vector<bool>{true, false}), "[true, false]");
    EXPECT_EQ(ToString(std::vector<std::optional<Mode>>{Mode::kIdle, std::nullopt}),
              "[IDLE, (null)]");
    EXPECT_EQ(ToString(std::vector<int32_t>()), "[]");
    EXPECT_EQ(ToString(::ndk::ScopedFileDescriptor()), "fd:-1");
    // rfind from position 0 can match only at the start, so just the prefix is fixed.
    EXPECT_EQ(ToString(::ndk::SpAIBinder()).rfind("binder:", 0), 0u);
}

TEST(BinderEnums, RangeGoesThroughTheListedValuesInOrder) {
    std::vector<Mode> seen;
    for (Mode mode : ::ndk::enum_range<Mode>()) seen.push_back(mode);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(seen, (std::vector<Mode>{Mode::kIdle, Mode::kBusy}));
}

}  // namespace
}  // namespace zq_test
