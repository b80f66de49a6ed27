// The container helpers of the wrapper layer: every element kind through AParcel_writeVector and
// AParcel_readVector, required and nullable binders, descriptors and parcelables, and the count
// that AParcel_resizeVector trusts only as far as the parcel can back it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <binder_host/array_bytes.h>

#include "support/Descriptors.h"
#include "support/ParcelBytes.h"

namespace zq_test {
namespace {

using ::ndk::ScopedAParcel;
using ::ndk::ScopedFileDescriptor;
using ::ndk::SpAIBinder;

// Two int32 fields written in a fixed order, x then y, which readFromParcel must follow. The
// defaults let a reader make an element before filling it, and operator== is what the round-trip
// checks compare with.
struct Point {
    int32_t x = 0;
    int32_t y = 0;

    binder_status_t writeToParcel(AParcel* parcel) const {
        binder_status_t status = AParcel_writeInt32(parcel, x);
        // y goes out only if x did, so the first failing status is the one returned.
        return status == STATUS_OK ? AParcel_writeInt32(parcel, y) : status;
    }
    binder_status_t readFromParcel(const AParcel* parcel) {
        binder_status_t status = AParcel_readInt32(parcel, &x);
        // A failure here leaves x already overwritten, so a caller must not use the point unless
        // the status is STATUS_OK.
        return status == STATUS_OK ? AParcel_readInt32(parcel, &y) : status;
    }
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Point's namespace;
// without it a failed comparison would print raw bytes.
void PrintTo(const Point& point, std::ostream* out) {
    *out << "{" << point.x << ", " << point.y << "}";
}

// Defined once, on the first call, and shared by every binder here. The create callback hands back
// the argument of AIBinder_new as user data, which is nullptr in these tests, so the destroy
// callback has nothing to free.
const AIBinder_Class* inertClass() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.IVectorInert", [](void* args) { return args; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
            // The cast fixes the lambda's return type: the constant is an enumerator, and without
            // the cast the lambda would return the enum type and not convert to the callback's
            // function pointer type.
            return static_cast<binder_status_t>(STATUS_UNKNOWN_TRANSACTION);
        });
    return clazz;
}

// Keeps two states apart: no vector at all, and a vector with no elements. The round trips check
// that one never turns into the other.
template <typename T>
using Nullable = std::optional<std::vector<T>>;

// Writes `value`, reads it back into a target that held something else, and expects the same
// value with the whole item consumed.
template <typename V>
void expectRoundTrip(const char* name, const V& value, V target) {
    SCOPED_TRACE(name);
    ScopedAParcel parcel(AParcel_create());
    // The ASSERT macros return from this helper only, so after a failure the caller still goes on
    // to its next form.
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), value), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &target), STATUS_OK);
    EXPECT_EQ(target, value);
    // Equal values alone would not notice bytes left unread, which would throw off whatever is
    // read next from the same parcel.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
}

// A value, its empty form and (for nullable vectors) its null, each into a stale target.
template <typename T>
void expectEveryFormRoundTrips(const char* name, const std::vector<T>& sample) {
    // Traces nest, so a failure names both the element kind and the form, such as "int32" and then
    // "null".
    SCOPED_TRACE(name);
    // One default element is enough to expose a read that appends to its target or leaves it
    // alone. The element type must be copyable, which is why descriptors and unique pointers have
    // tests of their own.
    const std::vector<T> stale(1);
    expectRoundTrip("value", sample, stale);
    expectRoundTrip("empty", std::vector<T>(), stale);
    // The target starts out null here, so the read has to create the vector; in the two forms
    // below it starts with a vector, which the null form has to drop.
    expectRoundTrip("nullable value", Nullable<T>(sample), Nullable<T>());
    expectRoundTrip("nullable empty", Nullable<T>(std::vector<T>()), Nullable<T>(stale));
    expectRoundTrip("null", Nullable<T>(), Nullable<T>(stale));
}

// Large byte arrays are copied in and out whatever the source and destination lie apart by,
// in particular a destination a few bytes past the source within a page.
TEST(ParcelVector, LargeByteArraysCopyWholeAtAnyAlignment) {
    // Past the size glibc starts copying with `rep movsb` at.
    constexpr size_t kSize = 4096 + 5;
    // The extra 4096 bytes keep the last window inside the array: shift 4095 plus 4101 bytes ends
    // at 8196, and the size is 8197.
    std::vector<int8_t> source(kSize + 4096);
    // i * 13 alone repeats every 256 bytes in its low byte. The slow i / 251 term breaks that:
    // index 0 gives 0, index 256 gives 1, so a copy that lands 256 bytes off shows.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int8_t>(i * 13 + i / 251);
    struct Target {
        int8_t* at;
    };
    std::vector<int8_t> storage(kSize + 8192);
    // Every shift within a page: some put each copy's destination just past its source.
    for (size_t shift = 0; shift < 4096; ++shift) {
        SCOPED_TRACE(shift);
        ndk::ScopedAParcel parcel(AParcel_create());
        // The shift moves the source of this write and, below, the destination of the read, so
        // both copies sweep a whole page against the parcel's own buffer.
        ASSERT_EQ(AParcel_writeByteArray(parcel.get(), source.data() + shift, kSize), STATUS_OK);
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        Target target{storage.data() + shift};
        // Captures nothing, since it must convert to a plain function pointer; the destination
        // travels through the data argument instead. A negative length, which stands for a null
        // array, is refused, and an empty array gets no buffer.
        auto allocator = [](void* data, int32_t length, int8_t** buffer) {
            *buffer = length > 0 ? static_cast<Target*>(data)->at : nullptr;
            return length >= 0;
        };
        ASSERT_EQ(AParcel_readByteArray(parcel.get(), &target, allocator), STATUS_OK);
        ASSERT_TRUE(std::equal(source.begin() + static_cast<std::ptrdiff_t>(shift),
                               source.begin() + static_cast<std::ptrdiff_t>(shift + kSize),
                               target.at));
    }
}

// A byte vector is filled from the parcel as its storage is made, and comes out whole wherever
// the array lies against the vector's storage, grown or reused.
TEST(ParcelVector, ByteVectorsReadWholeWhereverTheArrayLies) {
    constexpr size_t kSize = 4096 + 5;
    std::vector<uint8_t> bytes(kSize);
    // The i / 509 term keeps the pattern from repeating every 256 bytes throughout: index 253
    // gives 169, index 509 gives 170.
    for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(i * 29 + i / 509);
    // Lives outside the loop on purpose: the first read has to grow it, and later reads find
    // storage of the right size already there.
    std::vector<uint8_t> reused;
    // Each word before the array moves it 4 bytes against the reused vector's storage.
    for (int32_t words = 0; words < 1024; ++words) {
        SCOPED_TRACE(words);
        ndk::ScopedAParcel parcel(AParcel_create());
        for (int32_t i = 0; i < words; ++i)
            ASSERT_EQ(AParcel_writeInt32(parcel.get(), i), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), bytes), STATUS_OK);
        // Skips the leading words and lands on the array's length; with three words that is
        // position 12.
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), words * 4), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &reused), STATUS_OK);
        ASSERT_EQ(reused, bytes);
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), words * 4), STATUS_OK);
        // The same array again, this time through the plain byte array call with the vector
        // allocator, so both ways into a vector are covered at each offset.
        ASSERT_EQ(
            AParcel_readByteArray(parcel.get(), &reused, ndk::AParcel_stdVectorAllocator<uint8_t>),
            STATUS_OK);
        ASSERT_EQ(reused, bytes);
        // Runs at 0, 256, 512 and 768 words, so a vector with no storage yet is also tried at
        // several offsets.
        if (words % 256 == 0) {
            ASSERT_EQ(AParcel_setDataPosition(parcel.get(), words * 4), STATUS_OK);
            std::vector<uint8_t> fresh;
            ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &fresh), STATUS_OK);
            ASSERT_EQ(fresh, bytes);
        }
    }
    // Outside a read, for another size, or asked twice, there is nothing to take.
    EXPECT_EQ(AParcel_Host_takeArrayBytes(kSize), nullptr);
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), bytes), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    // The allocator can only note what it was given; the checks come after the read, once its
    // status is known.
    struct Asked {
        const void* otherSize;
        const void* first;
        const void* second;
        std::vector<uint8_t> storage;
    } asked{};
    auto allocator = [](void* data, int32_t length, int8_t** buffer) {
        auto* state = static_cast<Asked*>(data);
        // The wrong size is asked for first, so the non-null answer to the next call also shows
        // that a mismatch does not use up the bytes.
        state->otherSize = AParcel_Host_takeArrayBytes(static_cast<size_t>(length) + 1);
        state->first = AParcel_Host_takeArrayBytes(static_cast<size_t>(length));
        state->second = AParcel_Host_takeArrayBytes(static_cast<size_t>(length));
        // Zeros are put in after the bytes were taken, so anything the platform copied in later
        // would show in the final comparison.
        state->storage.assign(static_cast<size_t>(length), 0);
        *buffer = reinterpret_cast<int8_t*>(state->storage.data());
        return true;
    };
    ASSERT_EQ(AParcel_readByteArray(parcel.get(), &asked, allocator), STATUS_OK);
    EXPECT_EQ(asked.otherSize, nullptr);
    EXPECT_NE(asked.first, nullptr);
    EXPECT_EQ(asked.second, nullptr);
    // Taken, the bytes are the allocator's to copy: the platform left the storage alone.
    EXPECT_EQ(asked.storage, std::vector<uint8_t>(kSize, 0));
}

TEST(ParcelVector, EveryElementKindRoundTrips) {
    // Two distinct binders let the sequence a, b, a show that order and identity survive,
    // including one binder appearing twice.
    SpAIBinder a(AIBinder_new(inertClass(), nullptr));
    SpAIBinder b(AIBinder_new(inertClass(), nullptr));
    expectEveryFormRoundTrips<int8_t>("int8", {-128, 0, 127});
    expectEveryFormRoundTrips<uint8_t>("uint8", {0, 0x80, 0xff});
    expectEveryFormRoundTrips<char16_t>("char16", {u'a', char16_t{0xffff}, u'z'});
    expectEveryFormRoundTrips<int32_t>("int32", {std::numeric_limits<int32_t>::min(), -1, 2});
    // 0xffffffff lies above the signed 32-bit range, so it shows that the bits are kept and not
    // clamped.
    expectEveryFormRoundTrips<uint32_t>("uint32", {0xffffffffu, 3});
    expectEveryFormRoundTrips<int64_t>("int64", {std::numeric_limits<int64_t>::min(), 5});
    expectEveryFormRoundTrips<uint64_t>("uint64", {0xffffffffffffffffu, 6});
    // No NaN among the floating-point samples: it does not equal itself, so the comparison would
    // fail even after a perfect copy.
    expectEveryFormRoundTrips<float>("float", {-0.5f, 3.25f});
    // 1e300 is beyond the range of float, so narrowing on the way would be noticed.
    expectEveryFormRoundTrips<double>("double", {1e300, -2.5});
    // std::vector<bool> packs its bits and has no array of bool to point at, so it cannot be
    // handled as a plain block like the numbers.
    expectEveryFormRoundTrips<bool>("bool", {true, false, true});
    // The empty string sits between others to show it takes up its own place, and the last one is
    // five bytes of UTF-8 for four characters.
    expectEveryFormRoundTrips<std::string>("string", {"one", "", "caf\xc3\xa9"});
    // Null and empty appear side by side because they must come back as different things.
    expectEveryFormRoundTrips<std::optional<std::string>>("nullable string",
                                                          {"one", std::nullopt, ""});
    expectEveryFormRoundTrips<Point>("parcelable", {{1, 2}, {-3, 4}});
    expectEveryFormRoundTrips<std::optional<Point>>("nullable parcelable",
                                                    {Point{1, 2}, std::nullopt});
    expectEveryFormRoundTrips<SpAIBinder>("binder", {a, b, a});
    // In a nullable vector a binder may be null.
    expectRoundTrip("nullable binder", Nullable<SpAIBinder>({{a, SpAIBinder()}}),
                    Nullable<SpAIBinder>());
}

TEST(ParcelVector, UniquePointerElementsAreNullableParcelables) {
    // Null elements are accepted here although the vector itself is not nullable.
    std::vector<std::unique_ptr<Point>> points;
    points.push_back(std::make_unique<Point>(Point{7, 8}));
    points.push_back(nullptr);
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), points), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    std::vector<std::unique_ptr<Point>> read;
    ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &read), STATUS_OK);
    ASSERT_EQ(read.size(), 2u);
    ASSERT_NE(read[0], nullptr);
    // Compares the points, not the pointers: the read allocates new objects, so the addresses
    // differ.
    EXPECT_EQ(*read[0], (Point{7, 8}));
    EXPECT_EQ(read[1], nullptr);
}

// What may be null: a required binder, descriptor or parcelable is refused both ways, and a
// refused read leaves the parcel's position where it was.
TEST(ParcelVector, RequiredElementsRefuseNulls) {
    SpAIBinder a(AIBinder_new(inertClass(), nullptr));
    ScopedAParcel parcel(AParcel_create());
    EXPECT_EQ(ndk::AParcel_writeVector(parcel.get(), std::vector<SpAIBinder>{a, SpAIBinder()}),
              STATUS_UNEXPECTED_NULL);
    std::vector<ScopedFileDescriptor> noDescriptor;
    // A default descriptor holds -1. It is built in place because the type is move-only and cannot
    // come from an initializer list.
    noDescriptor.emplace_back();
    EXPECT_EQ(ndk::AParcel_writeVector(parcel.get(), noDescriptor), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(ndk::AParcel_writeRequiredStrongBinder(parcel.get(), SpAIBinder()),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(ndk::AParcel_writeRequiredParcelFileDescriptor(parcel.get(), ScopedFileDescriptor()),
              STATUS_UNEXPECTED_NULL);

    const struct {
        const char* name;
        // Built by hand, since the writers above refuse to produce these nulls.
        ParcelBytes wire;
        // A plain function pointer lets one table hold readers of different types; each lambda
        // makes its own target and reports only the status.
        binder_status_t (*read)(const AParcel* parcel);
    } cases[] = {
        {"binder", ParcelBytes().i32(0).i32(0),
         [](const AParcel* p) {
             SpAIBinder binder;
             return ndk::AParcel_readRequiredStrongBinder(p, &binder);
         }},
        {"descriptor", ParcelBytes().i32(0).i32(0),
         [](const AParcel* p) {
             ScopedFileDescriptor fd;
             return ndk::AParcel_readRequiredParcelFileDescriptor(p, &fd);
         }},
        {"parcelable", ParcelBytes().i32(0),
         [](const AParcel* p) {
             Point point;
             return ndk::AParcel_readParcelable(p, &point);
         }},
        {"binder in a vector", ParcelBytes().i32(1).i32(0).i32(0),
         [](const AParcel* p) {
             std::vector<SpAIBinder> binders;
             return ndk::AParcel_readVector(p, &binders);
         }},
        {"string in a vector", ParcelBytes().i32(1).nullStr(),
         [](const AParcel* p) {
             std::vector<std::string> strings;
             return ndk::AParcel_readVector(p, &strings);
         }},
        {"null vector", ParcelBytes().i32(-1),
         [](const AParcel* p) {
             std::vector<int32_t> numbers;
             return ndk::AParcel_readVector(p, &numbers);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel wire = c.wire.toParcel();
        EXPECT_EQ(c.read(wire.get()), STATUS_UNEXPECTED_NULL);
        // For the vector cases this means going back: the count of 1 takes four bytes and is read
        // before the null element is met, yet the position must return to 0.
        EXPECT_EQ(AParcel_getDataPosition(wire.get()), 0);
    }
}

TEST(ParcelVector, DescriptorVectorsHoldDuplicatesAndCloseThem) {
    Pipe pipe = makePipe();
    // Taken once the pipe is open, so its own two ends are part of the count and only what the
    // block opens is measured.
    const size_t baseline = openDescriptorCount();
    {
        std::vector<ScopedFileDescriptor> fds;
        fds.push_back(pipe.writeEnd.dup());
        fds.push_back(pipe.writeEnd.dup());
        // Starts as two empty descriptors; the first stays empty as the null element and the
        // second is filled below.
        Nullable<ScopedFileDescriptor> withNull(std::vector<ScopedFileDescriptor>(2));
        (*withNull)[1] = pipe.writeEnd.dup();

        ScopedAParcel parcel(AParcel_create());
        ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), fds), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), withNull), STATUS_OK);
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);

        // The two vectors are read in the order they were written, each read starting where the
        // one before stopped.
        std::vector<ScopedFileDescriptor> read;
        Nullable<ScopedFileDescriptor> readWithNull;
        ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &read), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &readWithNull), STATUS_OK);
        ASSERT_EQ(read.size(), 2u);
        ASSERT_TRUE(readWithNull.has_value());
        ASSERT_EQ(readWithNull->size(), 2u);
        EXPECT_EQ((*readWithNull)[0].get(), -1);
        // Goes through pointers because descriptors cannot be copied into the list.
        for (const ScopedFileDescriptor* fd : {&read[0], &read[1], &(*readWithNull)[1]}) {
            // fds[0] is still open here, so its number cannot have been reused: a different number
            // means a different descriptor, while reachesPipe shows it leads to the same pipe.
            EXPECT_NE(fd->get(), fds[0].get());
            EXPECT_TRUE(reachesPipe(fd->get(), pipe));
        }
    }
    // Leaving the block destroys the originals, the parcel and the vectors read from it; a
    // descriptor any of them failed to close would raise the count.
    EXPECT_EQ(openDescriptorCount(), baseline);
}

TEST(ParcelVector, ResizeTrustsOnlyACountTheParcelCanBack) {
    const struct {
        const char* name;
        ParcelBytes wire;
        bool nullable;
        binder_status_t expected;
        // The size expected afterwards, where nullopt means the vector itself becomes null. In the
        // failing cases it is 1, the size the vector starts with, so a refused count must leave it
        // untouched.
        std::optional<size_t> size;
    } cases[] = {
        {"three elements in twelve bytes", ParcelBytes().i32(3).i32(0).i32(0).i32(0), false,
         STATUS_OK, 3},
        {"four elements in twelve bytes", ParcelBytes().i32(4).i32(0).i32(0).i32(0), false,
         STATUS_NOT_ENOUGH_DATA, 1},
        {"2^31 - 1 elements", ParcelBytes().i32(0x7fffffff).i32(0), false, STATUS_NOT_ENOUGH_DATA,
         1},
        {"null for a vector that cannot be null", ParcelBytes().i32(-1), false,
         STATUS_UNEXPECTED_NULL, 1},
        {"null for a nullable vector", ParcelBytes().i32(-1), true, STATUS_OK, std::nullopt},
        {"a count below -1", ParcelBytes().i32(-2), true, STATUS_BAD_VALUE, 1},
        {"a nullable vector beyond the data", ParcelBytes().i32(2).i32(0), true,
         STATUS_NOT_ENOUGH_DATA, 1},
        {"no count at all", ParcelBytes(), false, STATUS_NOT_ENOUGH_DATA, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel = c.wire.toParcel();
        // One element at the start, a size no successful case ends with, so resized and untouched
        // vectors can be told apart.
        Nullable<int32_t> vec(std::vector<int32_t>(1));
        // The pointer type picks the overload. &*vec is the vector inside the optional, so the
        // checks below can look at vec in both cases.
        const binder_status_t status = c.nullable ? ndk::AParcel_resizeVector(parcel.get(), &vec)
                                                  : ndk::AParcel_resizeVector(parcel.get(), &*vec);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(vec.has_value(), c.size.has_value());
        // Guards the dereferences; a mismatch in nullness has already been reported by the check
        // above.
        if (vec.has_value() && c.size.has_value()) {
            EXPECT_EQ(vec->size(), *c.size);
        }
        // Success moves past the four-byte count and no further, leaving the elements for the
        // caller to read; a failure puts the position back at the count.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), status == STATUS_OK ? 4 : 0);
    }
}

}  // namespace
}  // namespace zq_test
