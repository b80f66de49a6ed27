// The parcel codecs: every kind against hand-written bytes in both directions, positions,
// reads that cannot succeed, hostile lengths, allocator refusals, write limits and binder slots.
// File descriptors and appending between parcels have suites of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <binder_host/test_support.h>

#include "support/ParcelBytes.h"

namespace zq_test {
namespace {

using ::ndk::ScopedAParcel;

// The smallest parcelable: two int32 fields. In an array each element follows its presence
// marker.
struct Point {
    // Both methods below handle x before y, so on the wire {1, 2} is the word 1 followed by the
    // word 2. Changing the order in one method alone breaks the round trip.
    int32_t x = 0;
    int32_t y = 0;

    // y is written only after x went in, and the first failing status is the one returned. A
    // failure at y can leave x in the parcel, since nothing here rolls back.
    binder_status_t writeToParcel(AParcel* parcel) const {
        binder_status_t status = AParcel_writeInt32(parcel, x);
        return status == STATUS_OK ? AParcel_writeInt32(parcel, y) : status;
    }
    // Reads straight into the fields, so a failure at y leaves x already replaced while y keeps
    // its old value.
    binder_status_t readFromParcel(const AParcel* parcel) {
        binder_status_t status = AParcel_readInt32(parcel, &x);
        return status == STATUS_OK ? AParcel_readInt32(parcel, &y) : status;
    }
    // Comparing two Value objects that hold Points comes down to this operator, through the
    // variant, the optional and the vector.
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Point.
// It makes a failed comparison print the coordinates.
void PrintTo(const Point& point, std::ostream* out) {
    *out << "{" << point.x << ", " << point.y << "}";
}

using Text = std::optional<std::string>;
// The optional keeps two cases apart that differ on the wire: nullopt is a null array with count
// -1, while an engaged empty vector has count 0.
template <typename T>
using Array = std::optional<std::vector<T>>;
using Bytes = Array<uint8_t>;
using Strings = Array<Text>;
using Points = Array<Point>;
// One item of any kind but a binder or a descriptor; nullopt is the kind's null.
using Value =
    std::variant<int32_t, uint32_t, int64_t, uint64_t, float, double, bool, char16_t, int8_t, Text,
                 Bytes, Array<char16_t>, Array<int32_t>, Array<uint32_t>, Array<int64_t>,
                 Array<uint64_t>, Array<float>, Array<double>, Array<bool>, Strings, Points>;

// The platform's functions for each array of fixed-size elements.
template <typename T>
struct ArrayApi;
// The platform's byte functions work on int8_t while the tests hold uint8_t, so Buffer differs
// from the element type here. Writer and Sink::forArray bridge the two with a cast.
template <>
struct ArrayApi<uint8_t> {
    using Buffer = int8_t;
    static constexpr auto write = AParcel_writeByteArray;
    static constexpr auto read = AParcel_readByteArray;
};
// Array elements are packed at two bytes each, unlike a single char, which takes a whole word:
// three elements need 4 bytes of count, 6 of data and 2 of padding.
template <>
struct ArrayApi<char16_t> {
    using Buffer = char16_t;
    static constexpr auto write = AParcel_writeCharArray;
    static constexpr auto read = AParcel_readCharArray;
};
// In this and the following specialisations Buffer equals the element type. There is none for
// bool, Text or Point: those arrays go through element callbacks, in overloads of their own in
// Writer and Reader.
template <>
struct ArrayApi<int32_t> {
    using Buffer = int32_t;
    static constexpr auto write = AParcel_writeInt32Array;
    static constexpr auto read = AParcel_readInt32Array;
};
template <>
struct ArrayApi<uint32_t> {
    using Buffer = uint32_t;
    static constexpr auto write = AParcel_writeUint32Array;
    static constexpr auto read = AParcel_readUint32Array;
};
template <>
struct ArrayApi<int64_t> {
    using Buffer = int64_t;
    static constexpr auto write = AParcel_writeInt64Array;
    static constexpr auto read = AParcel_readInt64Array;
};
template <>
struct ArrayApi<uint64_t> {
    using Buffer = uint64_t;
    static constexpr auto write = AParcel_writeUint64Array;
    static constexpr auto read = AParcel_readUint64Array;
};
template <>
struct ArrayApi<float> {
    using Buffer = float;
    static constexpr auto write = AParcel_writeFloatArray;
    static constexpr auto read = AParcel_readFloatArray;
};
template <>
struct ArrayApi<double> {
    using Buffer = double;
    static constexpr auto write = AParcel_writeDoubleArray;
    static constexpr auto read = AParcel_readDoubleArray;
};

// Writes one item of each kind through the platform's own function for it.
struct Writer {
    // Borrowed: the caller keeps the parcel alive for the duration of the visit.
    AParcel* parcel;
    // std::visit passes the alternative with its exact type, so the overload is an exact match and
    // no integer promotion can send an int8_t to the int32_t function.
    binder_status_t operator()(int32_t v) const { return AParcel_writeInt32(parcel, v); }
    binder_status_t operator()(uint32_t v) const { return AParcel_writeUint32(parcel, v); }
    binder_status_t operator()(int64_t v) const { return AParcel_writeInt64(parcel, v); }
    binder_status_t operator()(uint64_t v) const { return AParcel_writeUint64(parcel, v); }
    binder_status_t operator()(float v) const { return AParcel_writeFloat(parcel, v); }
    binder_status_t operator()(double v) const { return AParcel_writeDouble(parcel, v); }
    binder_status_t operator()(bool v) const { return AParcel_writeBool(parcel, v); }
    binder_status_t operator()(char16_t v) const { return AParcel_writeChar(parcel, v); }
    binder_status_t operator()(int8_t v) const { return AParcel_writeByte(parcel, v); }
    // The length passed is in UTF-8 bytes and excludes a terminator, so inner zeros survive. The
    // text "a\0\xc3\xa9" goes in as 4 bytes, and its wire count is 3 because the wire counts
    // UTF-16 units.
    binder_status_t operator()(const Text& v) const {
        if (!v) return AParcel_writeString(parcel, nullptr, -1);
        return AParcel_writeString(parcel, v->data(), static_cast<int32_t>(v->size()));
    }
    // Serves the element types that have an ArrayApi. For arrays of bool, Text and Point the
    // non-template overloads below match equally well and therefore win; without them this
    // template would be chosen and fail to compile on an undefined ArrayApi.
    template <typename T>
    binder_status_t operator()(const Array<T>& v) const {
        using Api = ArrayApi<T>;
        // Length -1 is what marks a null array; an empty vector takes the other path with length
        // 0.
        if (!v) return Api::write(parcel, nullptr, -1);
        // The cast changes the type only for uint8_t, which becomes int8_t. The length counts
        // elements, not bytes.
        return Api::write(parcel, reinterpret_cast<const typename Api::Buffer*>(v->data()),
                          static_cast<int32_t>(v->size()));
    }
    // std::vector<bool> packs its elements into bits and has no data() to hand over, so the
    // platform fetches them one at a time by index.
    binder_status_t operator()(const Array<bool>& v) const {
        if (!v) return AParcel_writeBoolArray(parcel, nullptr, -1, nullptr);
        // The opaque pointer is the vector itself and not the optional around it, and the callback
        // must cast back to exactly that type. The lambda captures nothing, as it has to convert
        // to a plain function pointer.
        return AParcel_writeBoolArray(
            parcel, &*v, static_cast<int32_t>(v->size()),
            [](const void* data, size_t index) -> bool {
                return (*static_cast<const std::vector<bool>*>(data))[index];
            });
    }
    // A null array is length -1 here, whereas a null element is reported by the callback; the two
    // are independent.
    binder_status_t operator()(const Strings& v) const {
        if (!v) return AParcel_writeStringArray(parcel, nullptr, -1, nullptr);
        return AParcel_writeStringArray(
            parcel, &*v, static_cast<int32_t>(v->size()),
            [](const void* data, size_t index, int32_t* length) -> const char* {
                // Taken by reference on purpose: the returned pointer reaches into the caller's
                // vector and has to outlive this callback. A local copy would dangle once it
                // returns.
                const Text& text = (*static_cast<const std::vector<Text>*>(data))[index];
                *length = text ? static_cast<int32_t>(text->size()) : -1;
                // Null goes together with the length -1 set above, while an empty string gives a
                // non-null pointer and length 0. That keeps null and empty elements distinct.
                return text ? text->data() : nullptr;
            });
    }
    // The library's element writer casts its data pointer back to a const std::vector<Point>*, so
    // the vector's address must be passed and not that of the optional. It puts a presence marker
    // before the fields of an element.
    binder_status_t operator()(const Points& v) const {
        if (!v) return AParcel_writeParcelableArray(parcel, nullptr, -1, nullptr);
        return AParcel_writeParcelableArray(parcel, &*v, static_cast<int32_t>(v->size()),
                                            ndk::AParcel_writeStdVectorParcelableElement<Point>);
    }
};

// The alternative the value holds picks the platform function, which lets one table of mixed kinds
// drive a test.
binder_status_t writeWithNdk(AParcel* parcel, const Value& value) {
    return std::visit(Writer{parcel}, value);
}

// What a reader's allocator does when the platform asks it for storage.
enum class Storage { kGive, kRefuse, kGiveNoBuffer };

// Receives one item and records every length the platform asked storage for, so that a test
// can see whether an untrusted length ever reached an allocator.
struct Sink {
    // The start value does double duty: its alternative selects which kind is read, and its
    // content is what a failed read can be compared with afterwards.
    explicit Sink(Value start, Storage mode = Storage::kGive)
        : value(std::move(start)), storage(mode) {}

    // The callbacks fetch it with std::get, which throws when the alternative is another one. They
    // replace the content and leave the alternative as it was.
    Value value;
    // Consulted on each storage request. kGiveNoBuffer still reports success but hands out a null
    // pointer, so the reader under test has to notice that itself.
    Storage storage;
    // Kept in the order of the requests, with -1 for a null. An array of strings adds its count
    // first and then the element lengths: one element "a" gives {1, 2}, as the 2 includes the
    // closing zero.
    std::vector<int32_t> asked;

    // Far beyond any parcel these tests build; a larger request is recorded and refused rather
    // than honoured, so a faulty reader shows up as a failure and not as an exhausted machine.
    static constexpr int32_t kMaxStorage = 1 << 20;

    // Recording comes before the decision, so a refused length is still visible to the test. A
    // negative length passes the upper bound and is left for the callers to treat as null. The
    // bound is in elements, 1048576 of them, not in bytes.
    bool admit(int32_t length) {
        asked.push_back(length);
        return storage != Storage::kRefuse && length <= kMaxStorage;
    }

    // Shared by single strings and by the elements of a string array. The length includes the
    // closing zero: "abc" arrives as 4, an empty string as 1 and a null as -1.
    bool giveText(Text* text, int32_t length, char** buffer) {
        if (!admit(length)) return false;
        // A null needs no storage, so the buffer pointer is left untouched.
        if (length < 0) {
            text->reset();
            return true;
        }
        // Length 4 makes a string of 3 characters, and the fourth byte of the buffer is the
        // string's own terminator, which may be overwritten with a zero. The guard keeps a length
        // of 0 from becoming -1 and then a huge size_t.
        text->emplace(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
        *buffer = storage == Storage::kGiveNoBuffer ? nullptr : &(**text)[0];
        // Success is reported even if the buffer is null, which is the whole point of
        // kGiveNoBuffer.
        return true;
    }

    // Static, so that it fits the platform's C callback type; the data pointer is the Sink that
    // Reader passed in.
    static bool forString(void* data, int32_t length, char** buffer) {
        auto* sink = static_cast<Sink*>(data);
        // Unlike a string array's element, the target here is the value itself.
        return sink->giveText(&std::get<Text>(sink->value), length, buffer);
    }

    // Arrays of fixed-size elements.
    template <typename T, typename Buffer>
    static bool forArray(void* data, int32_t length, Buffer** buffer) {
        // Static like forString, with the Sink behind the data pointer.
        auto* sink = static_cast<Sink*>(data);
        // The length counts elements: an array of one double asks for 1, although 8 bytes are then
        // provided.
        if (!sink->admit(length)) return false;
        Array<T>& array = std::get<Array<T>>(sink->value);
        // A negative length is a null array, so the optional is emptied and no buffer is set.
        if (length < 0) {
            array.reset();
            return true;
        }
        // Builds a fresh zero-filled vector, so nothing of an earlier value can pass for data that
        // was read. For length 0 the vector's data() may be null, even under kGive.
        array.emplace(static_cast<size_t>(length));
        *buffer = sink->storage == Storage::kGiveNoBuffer
                      ? nullptr
                      : reinterpret_cast<Buffer*>(array->data());
        return true;
    }

    // Arrays reached element by element: the allocator only sizes them.
    template <typename T>
    static bool forList(void* data, int32_t length) {
        // Must run before the element callbacks, which index into the vector sized here. With no
        // buffer to hand out, kGiveNoBuffer acts like kGive here and shows only in the string
        // elements.
        auto* sink = static_cast<Sink*>(data);
        if (!sink->admit(length)) return false;
        Array<T>& array = std::get<Array<T>>(sink->value);
        // A null list is stored as nullopt, which compares unequal to an empty one.
        if (length < 0) {
            array.reset();
        } else {
            // New elements start as false, a null string or {0, 0}, depending on T.
            array.emplace(static_cast<size_t>(length));
        }
        return true;
    }

    // Relies on forList having engaged and sized the array, as it checks neither that nor the
    // index. A setter is needed because an element of std::vector<bool> has no address to hand out
    // as a bool pointer.
    static void setBool(void* data, size_t index, bool value) {
        (*std::get<Array<bool>>(static_cast<Sink*>(data)->value))[index] = value;
    }

    // Called for an element after forList has sized the array. Its length joins the same record as
    // the array's count.
    static bool forStringElement(void* data, size_t index, int32_t length, char** buffer) {
        auto* sink = static_cast<Sink*>(data);
        Strings& strings = std::get<Strings>(sink->value);
        // An index outside the sized list is refused like any other request, instead of writing
        // past the vector.
        if (!strings || index >= strings->size()) return false;
        return sink->giveText(&(*strings)[index], length, buffer);
    }

    // Returns a status and not a bool, since the element is read here and not merely given
    // storage.
    static binder_status_t readPoint(const AParcel* parcel, void* data, size_t index) {
        Points& points = std::get<Points>(static_cast<Sink*>(data)->value);
        if (!points || index >= points->size()) return STATUS_BAD_INDEX;
        // The wrapper consumes the presence marker before it calls Point::readFromParcel. Calling
        // that method directly would take the marker for x.
        return ndk::AParcel_readData(parcel, &(*points)[index]);
    }
};

// Reads one item of the same kind as `sink->value` into it.
struct Reader {
    // Borrowed, like the sink below; both must outlive the read.
    const AParcel* parcel;
    // Handed to the platform as the opaque data pointer of the callbacks, so they must cast it
    // back to Sink.
    Sink* sink;
    // The scalar overloads take a reference into the sink's own variant, so the platform writes
    // there directly. Nothing is added to the sink's record of lengths, as no storage is
    // requested.
    binder_status_t operator()(int32_t& v) const { return AParcel_readInt32(parcel, &v); }
    binder_status_t operator()(uint32_t& v) const { return AParcel_readUint32(parcel, &v); }
    binder_status_t operator()(int64_t& v) const { return AParcel_readInt64(parcel, &v); }
    binder_status_t operator()(uint64_t& v) const { return AParcel_readUint64(parcel, &v); }
    binder_status_t operator()(float& v) const { return AParcel_readFloat(parcel, &v); }
    binder_status_t operator()(double& v) const { return AParcel_readDouble(parcel, &v); }
    binder_status_t operator()(bool& v) const { return AParcel_readBool(parcel, &v); }
    binder_status_t operator()(char16_t& v) const { return AParcel_readChar(parcel, &v); }
    binder_status_t operator()(int8_t& v) const { return AParcel_readByte(parcel, &v); }
    // The parameter is unnamed because it only selects the overload; the callback reaches the same
    // object again through the sink.
    binder_status_t operator()(Text&) const {
        return AParcel_readString(parcel, sink, Sink::forString);
    }
    template <typename T>
    binder_status_t operator()(Array<T>&) const {
        using Api = ArrayApi<T>;
        // The explicit Buffer argument makes the callback's pointer type match the platform
        // function, int8_t for byte arrays.
        return Api::read(parcel, sink, Sink::forArray<T, typename Api::Buffer>);
    }
    // Two callbacks cooperate: forList sizes the array, then setBool fills in one element at a
    // time.
    binder_status_t operator()(Array<bool>&) const {
        return AParcel_readBoolArray(parcel, sink, Sink::forList<bool>, Sink::setBool);
    }
    binder_status_t operator()(Strings&) const {
        // The second callback is itself an allocator: it provides a buffer for one element's text,
        // so a single read can make many storage requests.
        return AParcel_readStringArray(parcel, sink, Sink::forList<Text>, Sink::forStringElement);
    }
    binder_status_t operator()(Points&) const {
        // The element callback gets the parcel too, since it does the reading of a Point itself.
        return AParcel_readParcelableArray(parcel, sink, Sink::forList<Point>, Sink::readPoint);
    }
};

// Visits the value as non-const, so that Reader receives references it can write through. The
// alternative must be chosen before the call; the parcel carries no kind to check it against.
binder_status_t readWithNdk(const AParcel* parcel, Sink* sink) {
    return std::visit(Reader{parcel, sink}, sink->value);
}

// An empty value of the same kind, so a read has somewhere to go that shows what it wrote.
Value blankLike(const Value& value) {
    // The decay strips const and the reference, and the empty braces then give zero, false or
    // nullopt. The lambda names Value as its return type because std::visit needs one common type
    // from all alternatives.
    return std::visit([](const auto& v) -> Value { return std::decay_t<decltype(v)>{}; }, value);
}

// Appends whole words, so a count that is no multiple of 4 is rounded up: 32 gives 8 words, while
// 5 would give 8 bytes.
ParcelBytes zeros(size_t count) {
    ParcelBytes bytes;
    for (size_t i = 0; i < count; i += 4) bytes.i32(0);
    return bytes;
}

// Every kind with its bytes, written out by hand from the layout.
struct Golden {
    // Used as the trace label, so a failure in a loop tells which row it came from.
    const char* name;
    // Serves as the input of the write test and as the expected result of the read test.
    Value value;
    // The complete content of a parcel that holds this one item from offset 0, padding included.
    // Its size is therefore also the position expected after a write or a read.
    ParcelBytes wire;
};

// Shared by the write, read and sequence tests, so a new row is covered in both directions at
// once. A row's bytes must fill whole 4-byte words: the sequence test puts the items one after
// another, and a short row would disagree with the padding the platform adds.
std::vector<Golden> goldenCases() {
    // Two rows worked out. "abcd" is the count 4, then five UTF-16 units with the zero, 10 bytes
    // padded to 12, so 16 in all. For "x" plus U+1F600, subtracting 0x10000 leaves 0xf600; its
    // upper bits 0x3d give 0xd83d and its lower ten bits 0x200 give 0xde00, stored low byte first
    // as 3d d8 00 de. The count is 3 because the pair is two units.
    return {
        {"int32", int32_t{0x01020304}, ParcelBytes().raw({0x04, 0x03, 0x02, 0x01})},
        {"negative int32", int32_t{-2}, ParcelBytes().raw({0xfe, 0xff, 0xff, 0xff})},
        {"uint32 above int32", uint32_t{0xfffffffeu}, ParcelBytes().raw({0xfe, 0xff, 0xff, 0xff})},
        {"int64", int64_t{0x0102030405060708},
         ParcelBytes().raw({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})},
        {"int64 min", INT64_MIN, ParcelBytes().raw({0, 0, 0, 0, 0, 0, 0, 0x80})},
        {"bool true", true, ParcelBytes().raw({1, 0, 0, 0})},
        {"bool false", false, ParcelBytes().raw({0, 0, 0, 0})},
        {"string in UTF-16 with its zero in its last word", Text("abc"),
         ParcelBytes().raw({3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0})},
        {"string whose zero needs a new word", Text("abcd"),
         ParcelBytes().raw({4, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 0, 0, 0, 0})},
        {"empty string", Text(""), ParcelBytes().raw({0, 0, 0, 0, 0, 0, 0, 0})},
        {"null string", Text(), ParcelBytes().raw({0xff, 0xff, 0xff, 0xff})},
        {"string with an inner zero and a two-byte character", Text(std::string("a\0\xc3\xa9", 4)),
         ParcelBytes().raw({3, 0, 0, 0, 'a', 0, 0, 0, 0xe9, 0, 0, 0})},
        {"string with a three-byte character", Text("\xe2\x82\xac"),
         ParcelBytes().raw({1, 0, 0, 0, 0xac, 0x20, 0, 0})},
        {"string beyond the BMP as a surrogate pair", Text("x\xf0\x9f\x98\x80"),
         ParcelBytes().raw({3, 0, 0, 0, 'x', 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0})},
        {"byte array padded", Bytes({{0x01, 0x80, 0xff}}),
         ParcelBytes().raw({3, 0, 0, 0, 0x01, 0x80, 0xff, 0})},
        {"byte array of whole words", Bytes({{1, 2, 3, 4}}),
         ParcelBytes().raw({4, 0, 0, 0, 1, 2, 3, 4})},
        {"empty byte array", Bytes(std::vector<uint8_t>()), ParcelBytes().raw({0, 0, 0, 0})},
        {"null byte array", Bytes(), ParcelBytes().raw({0xff, 0xff, 0xff, 0xff})},
        {"parcelable array", Points({{{1, 2}, {-1, 7}}}),
         ParcelBytes().i32(2).i32(1).i32(1).i32(2).i32(1).i32(-1).i32(7)},
        {"empty parcelable array", Points(std::vector<Point>()), ParcelBytes().i32(0)},
        {"null parcelable array", Points(), ParcelBytes().i32(-1)},
        {"uint64 above int64", uint64_t{0xfffffffffffffffe},
         ParcelBytes().raw({0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"float", 1.5f, ParcelBytes().raw({0, 0, 0xc0, 0x3f})},
        {"double", -2.0, ParcelBytes().raw({0, 0, 0, 0, 0, 0, 0, 0xc0})},
        {"char widened without a sign", char16_t{0xe9}, ParcelBytes().raw({0xe9, 0, 0, 0})},
        {"char at the top of its range", char16_t{0xffff}, ParcelBytes().raw({0xff, 0xff, 0, 0})},
        {"byte widened with its sign", int8_t{-2}, ParcelBytes().raw({0xfe, 0xff, 0xff, 0xff})},
        {"int32 array", Array<int32_t>({{1, -1}}), ParcelBytes().i32(2).i32(1).i32(-1)},
        {"empty int32 array", Array<int32_t>(std::vector<int32_t>()), ParcelBytes().i32(0)},
        {"null int32 array", Array<int32_t>(), ParcelBytes().i32(-1)},
        {"uint32 array", Array<uint32_t>({{0xfffffffeu}}),
         ParcelBytes().i32(1).raw({0xfe, 0xff, 0xff, 0xff})},
        {"int64 array", Array<int64_t>({{-1, 2}}), ParcelBytes().i32(2).i64(-1).i64(2)},
        {"uint64 array", Array<uint64_t>({{0x8000000000000000}}),
         ParcelBytes().i32(1).raw({0, 0, 0, 0, 0, 0, 0, 0x80})},
        {"null uint64 array", Array<uint64_t>(), ParcelBytes().i32(-1)},
        {"float array", Array<float>({{1.0f, 1.5f}}),
         ParcelBytes().i32(2).raw({0, 0, 0x80, 0x3f, 0, 0, 0xc0, 0x3f})},
        {"double array", Array<double>({{0.5}}),
         ParcelBytes().i32(1).raw({0, 0, 0, 0, 0, 0, 0xe0, 0x3f})},
        {"empty double array", Array<double>(std::vector<double>()), ParcelBytes().i32(0)},
        {"char array packed and padded", Array<char16_t>({{u'a', u'b', char16_t{0x20ac}}}),
         ParcelBytes().i32(3).raw({'a', 0, 'b', 0, 0xac, 0x20, 0, 0})},
        {"char array of whole words", Array<char16_t>({{u'a', u'b'}}),
         ParcelBytes().i32(2).raw({'a', 0, 'b', 0})},
        {"null char array", Array<char16_t>(), ParcelBytes().i32(-1)},
        {"bool array", Array<bool>({{true, false, true}}),
         ParcelBytes().i32(3).i32(1).i32(0).i32(1)},
        {"empty bool array", Array<bool>(std::vector<bool>()), ParcelBytes().i32(0)},
        {"null bool array", Array<bool>(), ParcelBytes().i32(-1)},
        {"string array with a null and an empty element", Strings({{Text("ab"), Text(), Text("")}}),
         ParcelBytes().i32(3).str("ab").nullStr().str("")},
        {"empty string array", Strings(std::vector<Text>()), ParcelBytes().i32(0)},
        {"null string array", Strings(), ParcelBytes().i32(-1)},
    };
}

// A fresh parcel per row keeps the expected bytes independent of the rows before it.
TEST(ParcelCodec, EachKindWritesItsBytes) {
    for (const Golden& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel(AParcel_create());
        // An ASSERT leaves the whole test, so rows after a failed write are not tried; the EXPECT
        // checks below let the loop go on.
        ASSERT_EQ(writeWithNdk(parcel.get(), c.value), STATUS_OK);
        EXPECT_EQ(bytesOf(parcel.get()), c.wire.data())
            << hexOf(bytesOf(parcel.get())) << " vs " << hexOf(c.wire.data());
        // Writing moves the position to the end of the item, padding included: the byte array of
        // three ends at 8, not at 7.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), static_cast<int32_t>(c.wire.size()));
    }
}

TEST(ParcelCodec, EachKindReadsFromItsBytes) {
    for (const Golden& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel = c.wire.toParcel();
        // Starts from a blank of the same kind, so the expected content can only come from the
        // read.
        Sink sink{blankLike(c.value)};
        ASSERT_EQ(readWithNdk(parcel.get(), &sink), STATUS_OK);
        // The variant comparison also covers the alternative and null against empty, which a
        // comparison of the elements alone would miss.
        EXPECT_EQ(sink.value, c.value);
        // Proves that the padding was consumed too; stopping short of it would put the next read
        // out of step.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), static_cast<int32_t>(c.wire.size()));
    }
}

// ASCII converts in blocks: text of every length around a block, with a character of each UTF-8
// length at the start, inside a block and at the end, converts the same as character by
// character.
TEST(ParcelCodec, TextOfEveryLengthAndMixConvertsBothWays) {
    // One character each of two, three and four UTF-8 bytes. They become one, one and two UTF-16
    // units, so the byte length and the unit count drift apart differently.
    const std::string others[] = {"\xc3\xa9", "\xe2\x9c\x93", "\xf0\x9f\x98\x80"};
    std::vector<std::string> texts;
    // Pure ASCII of 0 to 40 characters, 41 texts, which passes the multiples of 16 at 16 and 32
    // with lengths on both sides of them.
    for (size_t length = 0; length <= 40; ++length) texts.emplace_back(length, 'k');
    for (const std::string& other : others) {
        // Offsets into 34 letters: both sides of 16, the first two places, 31, and 33, which
        // leaves a single letter after the character.
        for (size_t at : {0, 1, 15, 16, 17, 31, 33}) {
            std::string text(34, 'm');
            // insert changes the text and returns it, so the extended text is what gets copied
            // into the list.
            texts.push_back(text.insert(at, other));
        }
    }
    // Short text is checked by its first, middle and last bytes or by two overlapping words: a
    // character past ASCII at any place of it.
    for (size_t length = 0; length <= 17; ++length) {
        // The bound is inclusive, so the character also lands after the last letter. Length n
        // gives n + 1 places, and lengths 0 to 17 add up to 171 texts.
        for (size_t at = 0; at <= length; ++at) {
            std::string text(length, 's');
            texts.push_back(text.insert(at, "\xc3\xa9"));
        }
    }
    // There are 41 + 21 + 171 = 233 texts, and each goes through both parcel states below.
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // In a new parcel, and after an item with storage to spare.
        for (const bool after : {false, true}) {
            // Made anew for each combination, so the earlier texts leave neither bytes nor
            // capacity behind.
            ScopedAParcel parcel(AParcel_create());
            ParcelBytes expected;
            if (after) {
                // The leading item puts the string at offset 4 and is part of the expected bytes,
                // so damage to it would show as well.
                ASSERT_EQ(AParcel_writeInt32(parcel.get(), 7), STATUS_OK);
                expected.i32(7);
            }
            // Either 0 or 4; remembered because the write moves the position and the read has to
            // begin at the string.
            const int32_t start = AParcel_getDataPosition(parcel.get());
            ASSERT_EQ(
                AParcel_writeString(parcel.get(), text.data(), static_cast<int32_t>(text.size())),
                STATUS_OK);
            // Compared as hex so that a mismatch prints legibly. The whole parcel is compared, not
            // just the string.
            EXPECT_EQ(hexOf(bytesOf(parcel.get())), hexOf(expected.str(text).data()));
            ASSERT_EQ(AParcel_setDataPosition(parcel.get(), start), STATUS_OK);
            // Begins non-empty so that the read has to replace the text; for the empty text,
            // leaving the target alone would show.
            std::string read = "old";
            // Uses the library's own string allocator rather than Sink, so the buffer is the one a
            // std::string gets in ordinary use.
            ASSERT_EQ(AParcel_readString(parcel.get(), &read, ndk::AParcel_stdStringAllocator),
                      STATUS_OK);
            EXPECT_EQ(read, text);
        }
    }
}

// With the items back to back, a read that consumes too much or too little throws off the ones
// after it, which the single-item tests cannot show.
TEST(ParcelCodec, AllKindsInOneParcelReadBackInOrder) {
    ScopedAParcel parcel(AParcel_create());
    // Kept in one list so that both loops run over the same order.
    const std::vector<Golden> cases = goldenCases();
    for (const Golden& c : cases)
        ASSERT_EQ(writeWithNdk(parcel.get(), c.value), STATUS_OK) << c.name;
    // The writes left the position at the end, so reading has to be rewound to the first item.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink{blankLike(c.value)};
        ASSERT_EQ(readWithNdk(parcel.get(), &sink), STATUS_OK);
        EXPECT_EQ(sink.value, c.value);
    }
    // Nothing may be left over once the last item has been read.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
}

TEST(ParcelCodec, AnyNonZeroBoolReadsAsTrue) {
    // Each value defeats a shortcut: 2 has its lowest bit clear, -1 is negative, and INT32_MIN has
    // nothing but its top bit set, so a test of the low byte would call it false.
    for (int32_t raw : {2, -1, INT32_MIN}) {
        SCOPED_TRACE(raw);
        ScopedAParcel parcel = ParcelBytes().i32(raw).toParcel();
        // Starts false, so a read that reports success without storing anything fails the check.
        bool value = false;
        ASSERT_EQ(AParcel_readBool(parcel.get(), &value), STATUS_OK);
        EXPECT_TRUE(value);
    }
}

TEST(ParcelCodec, CharsAndBytesReadTheirLowBits) {
    // Both words hold more than the target type can. The upper bits are dropped rather than
    // rejected: 0x12345678 gives 0x5678 as a char and 0x78 as a byte.
    ScopedAParcel parcel = ParcelBytes().i32(0x12345678).i32(0x12345678).toParcel();
    char16_t unit = 0;
    int8_t byte = 0;
    ASSERT_EQ(AParcel_readChar(parcel.get(), &unit), STATUS_OK);
    // Starts at offset 4, since the char before it used up a full word although it needed only two
    // bytes.
    ASSERT_EQ(AParcel_readByte(parcel.get(), &byte), STATUS_OK);
    EXPECT_EQ(unit, char16_t{0x5678});
    EXPECT_EQ(byte, int8_t{0x78});
}

TEST(ParcelPosition, OverwritingAnInt32InPlaceLeavesTheRest) {
    ScopedAParcel parcel(AParcel_create());
    // Three words at offsets 0, 4 and 8, which makes 12 bytes.
    for (int32_t v : {10, 20, 30}) ASSERT_EQ(AParcel_writeInt32(parcel.get(), v), STATUS_OK);

    // Offset 4 is the start of the second word, the 20.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 4), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), -5), STATUS_OK);

    // The position follows the overwritten word, not the end of the data.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 8);
    // The size must stay at 12; cutting the parcel off at the position would leave 8 and lose the
    // 30.
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 12);
    EXPECT_EQ(bytesOf(parcel.get()), ParcelBytes().i32(10).i32(-5).i32(30).data());
}

TEST(ParcelPosition, PastTheEndIsAcceptedButReadsThereFail) {
    ScopedAParcel parcel = ParcelBytes().i32(1).i32(2).toParcel();
    // With 8 bytes of data, 8 is exactly the end, 9 is past it and not on a word boundary, and 100
    // is far beyond.
    for (int32_t position : {8, 9, 100}) {
        SCOPED_TRACE(position);
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), position), STATUS_OK);
        // A value that is not in the parcel, so the check below can tell an untouched output from
        // one that was cleared.
        int32_t value = 77;
        EXPECT_EQ(AParcel_readInt32(parcel.get(), &value), STATUS_NOT_ENOUGH_DATA);
        EXPECT_EQ(value, 77);
        // A failed read leaves the position where it was set, even out of range, and moving there
        // does not grow the data.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), position);
        EXPECT_EQ(AParcel_getDataSize(parcel.get()), 8);
    }
    // Negative is where the acceptance ends. The refused call changes nothing, so the position is
    // still 100 from the last round.
    EXPECT_EQ(AParcel_setDataPosition(parcel.get(), -1), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 100);
}

// Bytes after a leading int32 that a reader cannot turn into an item. Each read starts at 4, so
// a reader that rewinds to 0 instead of to its own start shows too.
TEST(ParcelDecode, ReadsThatCannotSucceedFailAndMoveNothing) {
    // The huge counts probe size arithmetic as well as bounds. 0x10000000 uint64 elements of 8
    // bytes are 2^31 bytes, one more than an int32 can hold, and 0x7fffffff text units plus a
    // closing zero overflow an int32 too. The 40 in the names is the leading word, the count and
    // 32 zero bytes: 4 + 4 + 32.
    const struct {
        const char* name;
        // Picks the reader and is also what the target must still equal after the failure.
        Value kind;
        // Excludes the leading word, which the loop adds.
        ParcelBytes wire;
        // The rows keep two failures apart: STATUS_NOT_ENOUGH_DATA when the item runs past the
        // end, STATUS_BAD_VALUE when the bytes are there but malformed, such as a count below -1,
        // a missing closing zero or an unpaired surrogate.
        binder_status_t expected;
    } cases[] = {
        {"int32 from three bytes", int32_t{}, ParcelBytes().raw({1, 2, 3}), STATUS_NOT_ENOUGH_DATA},
        {"uint32 from nothing", uint32_t{}, ParcelBytes(), STATUS_NOT_ENOUGH_DATA},
        {"int64 from one word", int64_t{}, ParcelBytes().i32(1), STATUS_NOT_ENOUGH_DATA},
        {"int64 from seven bytes", int64_t{}, ParcelBytes().raw({1, 2, 3, 4, 5, 6, 7}),
         STATUS_NOT_ENOUGH_DATA},
        {"bool from nothing", false, ParcelBytes(), STATUS_NOT_ENOUGH_DATA},
        {"string length cut short", Text(), ParcelBytes().raw({0xff, 0xff}),
         STATUS_NOT_ENOUGH_DATA},
        {"string longer than the data", Text(),
         ParcelBytes().i32(5).raw({'a', 0, 'b', 0, 'c', 0, 0, 0}), STATUS_NOT_ENOUGH_DATA},
        {"string without room for its zero", Text(),
         ParcelBytes().i32(4).raw({'a', 0, 'b', 0, 'c', 0, 'd', 0}), STATUS_NOT_ENOUGH_DATA},
        {"string without its closing zero", Text(),
         ParcelBytes().i32(2).raw({'a', 0, 'b', 0, 'c', 0, 0, 0}), STATUS_BAD_VALUE},
        {"string whose closing zero is half there", Text(),
         ParcelBytes().i32(1).raw({'a', 0, 0, 1}), STATUS_BAD_VALUE},
        {"string with a lone high surrogate", Text(), ParcelBytes().i32(1).raw({0x3d, 0xd8, 0, 0}),
         STATUS_BAD_VALUE},
        {"string with a high surrogate at its end", Text(),
         ParcelBytes().i32(2).raw({'a', 0, 0x3d, 0xd8, 0, 0, 0, 0}), STATUS_BAD_VALUE},
        {"string with a lone low surrogate", Text(),
         ParcelBytes().i32(2).raw({0x00, 0xde, 'a', 0, 0, 0, 0, 0}), STATUS_BAD_VALUE},
        {"string with a high surrogate before a letter", Text(),
         ParcelBytes().i32(2).raw({0x3d, 0xd8, 'a', 0, 0, 0, 0, 0}), STATUS_BAD_VALUE},
        {"string length below -1", Text(), ParcelBytes().i32(-2).i32(0), STATUS_BAD_VALUE},
        {"string of 0x7fffffff bytes in 40", Text(),
         ParcelBytes().i32(0x7fffffff).append(zeros(32)), STATUS_NOT_ENOUGH_DATA},
        {"byte array without its padding", Bytes(), ParcelBytes().i32(3).raw({1, 2, 3}),
         STATUS_NOT_ENOUGH_DATA},
        {"byte array count below -1", Bytes(), ParcelBytes().i32(-2), STATUS_BAD_VALUE},
        {"byte array of 2 GiB in 40", Bytes(), ParcelBytes().i32(0x7fffffff).append(zeros(32)),
         STATUS_NOT_ENOUGH_DATA},
        {"100 million parcelables in 40", Points(), ParcelBytes().i32(100000000).append(zeros(32)),
         STATUS_NOT_ENOUGH_DATA},
        {"more parcelables than words left", Points(), ParcelBytes().i32(3).i32(1).i32(1),
         STATUS_NOT_ENOUGH_DATA},
        {"parcelable count below -1", Points(), ParcelBytes().i32(-2), STATUS_BAD_VALUE},
        {"uint64 from one word", uint64_t{}, ParcelBytes().i32(1), STATUS_NOT_ENOUGH_DATA},
        {"float from three bytes", 0.0f, ParcelBytes().raw({1, 2, 3}), STATUS_NOT_ENOUGH_DATA},
        {"double from seven bytes", 0.0, ParcelBytes().raw({1, 2, 3, 4, 5, 6, 7}),
         STATUS_NOT_ENOUGH_DATA},
        {"char from nothing", char16_t{}, ParcelBytes(), STATUS_NOT_ENOUGH_DATA},
        {"byte from two bytes", int8_t{}, ParcelBytes().raw({1, 2}), STATUS_NOT_ENOUGH_DATA},
        {"int32 array of 2^31 - 1 in 40", Array<int32_t>(),
         ParcelBytes().i32(0x7fffffff).append(zeros(32)), STATUS_NOT_ENOUGH_DATA},
        {"uint64 array of 2 GiB in 40", Array<uint64_t>(),
         ParcelBytes().i32(0x10000000).append(zeros(32)), STATUS_NOT_ENOUGH_DATA},
        {"int64 array longer than the data", Array<int64_t>(), ParcelBytes().i32(3).i64(1).i64(2),
         STATUS_NOT_ENOUGH_DATA},
        {"double array cut in its last element", Array<double>(),
         ParcelBytes().i32(2).i64(1).i32(0), STATUS_NOT_ENOUGH_DATA},
        {"char array without its padding", Array<char16_t>(),
         ParcelBytes().i32(3).raw({'a', 0, 'b', 0, 'c', 0}), STATUS_NOT_ENOUGH_DATA},
        {"float array count below -1", Array<float>(), ParcelBytes().i32(-2), STATUS_BAD_VALUE},
        {"uint32 array count below -1", Array<uint32_t>(), ParcelBytes().i32(-2), STATUS_BAD_VALUE},
        {"100 million bools in 40", Array<bool>(), ParcelBytes().i32(100000000).append(zeros(32)),
         STATUS_NOT_ENOUGH_DATA},
        {"more bools than words left", Array<bool>(), ParcelBytes().i32(3).i32(1).i32(1),
         STATUS_NOT_ENOUGH_DATA},
        {"bool count below -1", Array<bool>(), ParcelBytes().i32(-2), STATUS_BAD_VALUE},
        {"100 million strings in 40", Strings(), ParcelBytes().i32(100000000).append(zeros(32)),
         STATUS_NOT_ENOUGH_DATA},
        {"string array whose last element runs past the end", Strings(),
         ParcelBytes().i32(2).str("ab").i32(9).raw({'x', 0, 0, 0}), STATUS_NOT_ENOUGH_DATA},
        {"string array element without its closing zero", Strings(),
         ParcelBytes().i32(1).i32(2).raw({'a', 0, 'b', 0, 'c', 0, 0, 0}), STATUS_BAD_VALUE},
        {"string array element with a lone surrogate", Strings(),
         ParcelBytes().i32(2).str("ok").i32(1).raw({0x00, 0xdc, 0, 0}), STATUS_BAD_VALUE},
        {"string array element length below -1", Strings(), ParcelBytes().i32(1).i32(-2),
         STATUS_BAD_VALUE},
        {"string array count below -1", Strings(), ParcelBytes().i32(-2), STATUS_BAD_VALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler word in front is non-zero, so a read starting at 0 by mistake would find a
        // huge count instead of something plausible.
        const ParcelBytes wire = ParcelBytes().i32(0x5a5a5a5a).append(c.wire);
        ScopedAParcel parcel = wire.toParcel();
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 4), STATUS_OK);
        Sink sink{c.kind};

        EXPECT_EQ(readWithNdk(parcel.get(), &sink), c.expected) << hexOf(wire.data());

        // Also holds for arrays that fail late, as in the row whose second string runs past the
        // end: the good first element must not stay consumed.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 4);
        // An array that forList had sized would no longer be null. So the row with a bad last
        // element asks that the problem be found before the target is touched.
        EXPECT_EQ(sink.value, c.kind);
        // No request may exceed the parcel's byte size. For the rows claiming 100 million
        // elements, that allows at most 40.
        for (int32_t length : sink.asked) EXPECT_LE(length, static_cast<int32_t>(wire.size()));
    }
}

TEST(ParcelDecode, RefusingAllocatorsFailTheRead) {
    // Unlike the table above, the bytes here are well formed, so the failure comes from the
    // allocator's answer alone.
    const struct {
        const char* name;
        Value kind;
        ParcelBytes wire;
        // Says how the sink answers; the rows use kRefuse and kGiveNoBuffer.
        Storage storage;
        // The exact requests in order. "abc" asks for 4 with its closing zero, an empty string
        // still asks for 1, and a refused array stops at its count without reaching the elements.
        std::vector<int32_t> asked;
        // Refusing a null, announced as length -1, means the reader cannot take one and gives
        // STATUS_UNEXPECTED_NULL. Refusing real storage, or giving none, is STATUS_NO_MEMORY.
        binder_status_t expected;
    } cases[] = {
        {"null string refused",
         Text(),
         ParcelBytes().nullStr(),
         Storage::kRefuse,
         {-1},
         STATUS_UNEXPECTED_NULL},
        {"string refused",
         Text(),
         ParcelBytes().str("abc"),
         Storage::kRefuse,
         {4},
         STATUS_NO_MEMORY},
        {"empty string refused",
         Text(),
         ParcelBytes().str(""),
         Storage::kRefuse,
         {1},
         STATUS_NO_MEMORY},
        {"string without a buffer",
         Text(),
         ParcelBytes().str("abc"),
         Storage::kGiveNoBuffer,
         {4},
         STATUS_NO_MEMORY},
        {"null byte array refused",
         Bytes(),
         ParcelBytes().nullBytes(),
         Storage::kRefuse,
         {-1},
         STATUS_UNEXPECTED_NULL},
        {"byte array refused",
         Bytes(),
         ParcelBytes().bytes({1, 2}),
         Storage::kRefuse,
         {2},
         STATUS_NO_MEMORY},
        {"byte array without a buffer",
         Bytes(),
         ParcelBytes().bytes({1, 2}),
         Storage::kGiveNoBuffer,
         {2},
         STATUS_NO_MEMORY},
        {"null parcelable array refused",
         Points(),
         ParcelBytes().i32(-1),
         Storage::kRefuse,
         {-1},
         STATUS_UNEXPECTED_NULL},
        {"parcelable array refused",
         Points(),
         ParcelBytes().i32(1).i32(1).i32(5).i32(6),
         Storage::kRefuse,
         {1},
         STATUS_NO_MEMORY},
        {"null int32 array refused",
         Array<int32_t>(),
         ParcelBytes().i32(-1),
         Storage::kRefuse,
         {-1},
         STATUS_UNEXPECTED_NULL},
        {"int64 array refused",
         Array<int64_t>(),
         ParcelBytes().i32(1).i64(5),
         Storage::kRefuse,
         {1},
         STATUS_NO_MEMORY},
        {"double array without a buffer",
         Array<double>(),
         ParcelBytes().i32(1).i64(0),
         Storage::kGiveNoBuffer,
         {1},
         STATUS_NO_MEMORY},
        {"null bool array refused",
         Array<bool>(),
         ParcelBytes().i32(-1),
         Storage::kRefuse,
         {-1},
         STATUS_UNEXPECTED_NULL},
        {"bool array refused",
         Array<bool>(),
         ParcelBytes().i32(2).i32(1).i32(0),
         Storage::kRefuse,
         {2},
         STATUS_NO_MEMORY},
        {"null string array refused",
         Strings(),
         ParcelBytes().i32(-1),
         Storage::kRefuse,
         {-1},
         STATUS_UNEXPECTED_NULL},
        {"string array refused",
         Strings(),
         ParcelBytes().i32(1).str("a"),
         Storage::kRefuse,
         {1},
         STATUS_NO_MEMORY},
        {"string element without a buffer",
         Strings(),
         ParcelBytes().i32(1).str("a"),
         Storage::kGiveNoBuffer,
         {1, 2},
         STATUS_NO_MEMORY},
    };
    // The sink's value is left out of the checks: with kGiveNoBuffer the allocator has already
    // replaced it by the time the read fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel = c.wire.toParcel();
        Sink sink{c.kind, c.storage};

        EXPECT_EQ(readWithNdk(parcel.get(), &sink), c.expected);

        // Back at the start of the item, even in the row where the array was sized and only its
        // element failed.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
        EXPECT_EQ(sink.asked, c.asked);
    }
}

// The container allocators of the wrapper layer stand for values that are never null.
TEST(ParcelDecode, ContainerAllocatorsRefuseNullsAndLeaveTheTarget) {
    // A single word of -1 serves three reads, as a null string, a null byte array and a null
    // parcelable array share that form. It works because a refused read leaves the position at 0,
    // which is checked after the third.
    ScopedAParcel nulls = ParcelBytes().nullStr().toParcel();

    // The targets start with content, so that clearing them on refusal would be noticed.
    std::string text = "keep";
    EXPECT_EQ(ndk::AParcel_readData(nulls.get(), &text), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(text, "keep");

    std::vector<uint8_t> bytes = {9};
    EXPECT_EQ(AParcel_readByteArray(nulls.get(), &bytes, ndk::AParcel_stdVectorAllocator<uint8_t>),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(bytes, std::vector<uint8_t>{9});

    std::vector<Point> points = {{3, 4}};
    // This allocator only sizes the vector and the second callback reads the elements. For a null
    // the refusal has to come from the first.
    EXPECT_EQ(AParcel_readParcelableArray(nulls.get(), &points,
                                          ndk::AParcel_stdVectorExternalAllocator<Point>,
                                          ndk::AParcel_readStdVectorParcelableElement<Point>),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(points, (std::vector<Point>{{3, 4}}));
    EXPECT_EQ(AParcel_getDataPosition(nulls.get()), 0);

    // A presence marker of 0 is a null parcelable.
    ScopedAParcel absent = ParcelBytes().i32(0).i32(5).i32(6).toParcel();
    // The words after the marker are 5 and 6, so reading on in spite of the 0 would turn this into
    // {5, 6}.
    Point point{1, 2};
    EXPECT_EQ(ndk::AParcel_readData(absent.get(), &point), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(point, (Point{1, 2}));
    EXPECT_EQ(AParcel_getDataPosition(absent.get()), 0);
}

TEST(ParcelWriteLimit, WritesBeyondTheLimitFailAndWriteNothing) {
    // Eight bytes are free in each row. Text "a" takes 4 of count plus two units, 8 in all, and
    // fits; "ab" needs three units, padded to 8, so 12 and fails. Five bytes are padded to 8 and
    // fail the same way, and an array holding one null string is two words and fits.
    const struct {
        const char* name;
        Value value;
        binder_status_t expected;
    } cases[] = {
        {"int32", int32_t{7}, STATUS_OK},
        {"int64 up to the limit", int64_t{7}, STATUS_OK},
        {"string up to the limit", Text("a"), STATUS_OK},
        {"string one word over", Text("ab"), STATUS_NO_MEMORY},
        {"null string", Text(), STATUS_OK},
        {"byte array up to the limit", Bytes({{1, 2, 3, 4}}), STATUS_OK},
        {"byte array one word over", Bytes({{1, 2, 3, 4, 5}}), STATUS_NO_MEMORY},
        {"empty parcelable array", Points(std::vector<Point>()), STATUS_OK},
        {"uint64 up to the limit", uint64_t{7}, STATUS_OK},
        {"double up to the limit", 0.5, STATUS_OK},
        {"int32 array up to the limit", Array<int32_t>({{1}}), STATUS_OK},
        {"int32 array one word over", Array<int32_t>({{1, 2}}), STATUS_NO_MEMORY},
        {"int64 array one word over", Array<int64_t>({{1}}), STATUS_NO_MEMORY},
        {"char array up to the limit", Array<char16_t>({{u'a', u'b'}}), STATUS_OK},
        {"bool array one word over", Array<bool>({{true, false}}), STATUS_NO_MEMORY},
        {"string array of a null up to the limit", Strings({{Text()}}), STATUS_OK},
        {"string array one word over", Strings({{Text("a")}}), STATUS_NO_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel(AParcel_create());
        // Gives the rollback something to preserve: after a refused write this word must be all
        // that is left.
        ASSERT_EQ(AParcel_writeInt32(parcel.get(), 0x11111111), STATUS_OK);
        // Eight bytes left after the first item.
        AParcel_Host_setWriteLimit(parcel.get(), 12);

        // Kept because the checks below branch on it; repeating the write would change the parcel.
        const binder_status_t status = writeWithNdk(parcel.get(), c.value);

        EXPECT_EQ(status, c.expected);
        if (status != STATUS_OK) {
            // In the rows that fail, the leading count or length would have fitted on its own, so
            // this also catches a write that stops halfway and leaves it behind.
            EXPECT_EQ(bytesOf(parcel.get()), ParcelBytes().i32(0x11111111).data());
            EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 4);
            // Without the limit the same write goes through.
            AParcel_Host_setWriteLimit(parcel.get(), -1);
            // Rules out that the value itself was at fault, and shows that a refused write leaves
            // the parcel usable.
            EXPECT_EQ(writeWithNdk(parcel.get(), c.value), STATUS_OK);
        }
    }
}

// A local binder that serves nothing; only its references matter here.
const AIBinder_Class* inertClass() {
    // A function-local static, so the class is defined once and shared by the binders of all tests
    // here. The creation callback passes its argument through as user data, null in these tests,
    // which is why the destroy callback has nothing to free.
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.IInert", [](void* args) { return args; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
            // Without the cast the lambda's return type would be deduced as the enum that holds
            // the constant, and it would not convert to the callback's function pointer type.
            return static_cast<binder_status_t>(STATUS_UNKNOWN_TRANSACTION);
        });
    return clazz;
}

// GoogleTest builds a new fixture per test, so a test starts with a binder whose single reference
// is the fixture's own. The reference counts expected below all build on that 1.
class ParcelBinder : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use the binder
    // without checking it.
    void SetUp() override { ASSERT_NE(binder.get(), nullptr); }

    ::ndk::SpAIBinder binder{AIBinder_new(inertClass(), nullptr)};
};

TEST_F(ParcelBinder, StrongBinderRoundTripsWithItsOwnReferences) {
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), binder.get()), STATUS_OK);
    // A null binder is a legal item and no failure.
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), nullptr), STATUS_OK);
    // Two items of 8 bytes: the null takes as much room as the real one.
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 16);
    // The parcel holds a reference of its own.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);

    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    int32_t kind = 0;
    // Looks at the first word of the slot as a plain integer, where 1 marks a binder that is
    // present.
    ASSERT_EQ(AParcel_readInt32(parcel.get(), &kind), STATUS_OK);
    EXPECT_EQ(kind, 1);

    // Rewinds because the peek consumed half of the item, and a binder can only be read from its
    // start.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    ::ndk::SpAIBinder first;
    // The read hands over a reference of its own, which first then owns and releases.
    ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), first.getR()), STATUS_OK);
    // Preset to a real binder so that the null has to be stored over it. It is a plain copy of the
    // pointer without a reference, so nothing is lost by the overwrite.
    AIBinder* second = binder.get();
    ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), &second), STATUS_OK);
    EXPECT_EQ(first.get(), binder.get());
    EXPECT_EQ(second, nullptr);
    // Three holders now: the fixture, the parcel and first.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 3);

    // Deletes the parcel, and with it the reference taken when the binder was written.
    parcel.set(nullptr);
    first.set(nullptr);
    // Back to the fixture's reference, so neither the write nor the reads leaked one.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
}

TEST_F(ParcelBinder, NullBinderWritesItsBytes) {
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), nullptr), STATUS_OK);
    // Pins down the null form as two zero words, the first being the kind, which is 1 for a real
    // binder.
    EXPECT_EQ(bytesOf(parcel.get()), ParcelBytes().i32(0).i32(0).data());
}

// A binder is only ever what was written as one: bytes that look like a binder slot are not.
TEST_F(ParcelBinder, ForgedOrCutSlotsAreRefused) {
    // Becomes 16 bytes: the real item at 0 and a pair of plain words at 8.
    ScopedAParcel genuine(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(genuine.get(), binder.get()), STATUS_OK);
    // A copy of the genuine item's bytes, at an offset where no binder was written.
    ASSERT_EQ(AParcel_writeInt32(genuine.get(), 1), STATUS_OK);
    // Offset 8 now reads as kind 1 and slot 0. The parcel does hold a binder in that slot, so only
    // the offset can give the copy away.
    ASSERT_EQ(AParcel_writeInt32(genuine.get(), 0), STATUS_OK);

    // The table takes the genuine parcel over by move, so the variable it came from is empty
    // afterwards and the parcel, with its binder reference, lives until the table goes out of
    // scope.
    struct {
        const char* name;
        ScopedAParcel parcel;
        int32_t position;
        binder_status_t expected;
    } cases[] = {
        {"slot 0 in bytes alone", ParcelBytes().i32(1).i32(0).toParcel(), 0, STATUS_BAD_TYPE},
        {"negative slot", ParcelBytes().i32(1).i32(-1).toParcel(), 0, STATUS_BAD_TYPE},
        {"unknown kind", ParcelBytes().i32(2).i32(0).toParcel(), 0, STATUS_BAD_TYPE},
        {"copied item at another offset", std::move(genuine), 8, STATUS_BAD_TYPE},
        {"item cut short", ParcelBytes().i32(0).toParcel(), 0, STATUS_NOT_ENOUGH_DATA},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedAParcel& parcel = c.parcel;
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), c.position), STATUS_OK);
        AIBinder* read = nullptr;
        // The cut item is the one row with a different status: its kind word is a valid null, but
        // the second word is absent.
        EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), &read), c.expected);
        EXPECT_EQ(read, nullptr);
        // As with the other decoders, a refusal consumes nothing.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), c.position);
    }
    // Ours and the genuine parcel's: no refused read took one.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
}

TEST_F(ParcelBinder, StrongBinderOverTheWriteLimitKeepsNoReference) {
    ScopedAParcel parcel(AParcel_create());
    // Four bytes leave room for the first word of the slot but not for its 8 bytes, so a write in
    // two steps would be caught halfway.
    AParcel_Host_setWriteLimit(parcel.get(), 4);
    EXPECT_EQ(AParcel_writeStrongBinder(parcel.get(), binder.get()), STATUS_NO_MEMORY);
    // The word that would have fitted must not remain either.
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
    // A parcel that took its reference before finding out about the limit would have to give it
    // back.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
}

TEST_F(ParcelBinder, MarshalCopiesPlainDataOnly) {
    ScopedAParcel parcel = ParcelBytes().i32(1).i32(2).i32(3).toParcel();
    uint8_t slice[4] = {};
    // Offset 4 with length 4 is exactly the second word.
    ASSERT_EQ(AParcel_marshal(parcel.get(), slice, 4, sizeof(slice)), STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(slice, slice + 4), ParcelBytes().i32(2).data());
    // The range 10 to 14 runs past the 12 bytes of data, though its start lies inside.
    EXPECT_EQ(AParcel_marshal(parcel.get(), slice, 10, sizeof(slice)), STATUS_BAD_VALUE);
    // A start beyond the end is refused even when no bytes are asked for.
    EXPECT_EQ(AParcel_marshal(parcel.get(), slice, 13, 0), STATUS_BAD_VALUE);

    // Bytes cannot stand for a binder in another parcel, so a parcel holding one has none.
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), binder.get()), STATUS_OK);
    // Offset 0 with length 4 lies well inside the data, so the refusal is due to the binder and
    // not to the range.
    EXPECT_EQ(AParcel_marshal(parcel.get(), slice, 0, sizeof(slice)), STATUS_INVALID_OPERATION);
}

TEST_F(ParcelBinder, UnmarshalReplacesTheContentAndDropsBinders) {
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), binder.get()), STATUS_OK);
    // Makes sure there is a reference to lose; without it the later count of 1 would prove
    // nothing.
    ASSERT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);

    const ParcelBytes wire = ParcelBytes().i32(-9).str("x");
    // Replaces the content instead of appending: the 8 bytes of the binder item are gone and the
    // new bytes start at 0.
    ASSERT_EQ(AParcel_unmarshal(parcel.get(), wire.data().data(), wire.size()), STATUS_OK);

    // The slot went with the old content, and so must its reference, while the parcel itself lives
    // on.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
    // Ready for reading, in contrast to a write, which leaves the position at the end.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
    EXPECT_EQ(bytesOf(parcel.get()), wire.data());

    // A reset empties the parcel without filling it again, and the same object stays usable.
    ASSERT_EQ(AParcel_reset(parcel.get()), STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
}

TEST(ParcelNulls, NullParcelsAndOutputsAreRefused) {
    // Holds one readable int32, so in the calls with a null output the data cannot be the reason
    // for the failure.
    ScopedAParcel parcel = ParcelBytes().i32(1).toParcel();
    int32_t value = 0;
    // Null is a valid binder to write, so the null parcel is what makes that call fail.
    AIBinder* binder = nullptr;
    EXPECT_EQ(AParcel_writeInt32(nullptr, 1), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_readInt32(nullptr, &value), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_readInt32(parcel.get(), nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_readBool(parcel.get(), nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_readString(parcel.get(), nullptr, nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_writeStrongBinder(nullptr, binder), STATUS_UNEXPECTED_NULL);
    // The refused reads consumed nothing, although the int32 was there to be taken.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
    // Deleting null is accepted and does nothing, so callers need no check before it.
    AParcel_delete(nullptr);
}

}  // namespace
}  // namespace zq_test
