// Helpers that let parcels read into and write from standard containers, parcelables, binders
// and file descriptors.
//
// A std::vector<T> travels as the platform's array of T and is never null; a
// std::optional<std::vector<T>> may be. Binders and descriptors in a std::vector must be
// present; in a std::optional<std::vector<...>> they may be null. Parcelables are required as
// P, nullable as std::optional<P> or std::unique_ptr<P>. A read that fails leaves the parcel's
// position where it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

// The host platform's offer of a byte array's bytes to the vector allocator below; declared
// with the host's other additions in binder_host/array_bytes.h.
extern "C" const void* AParcel_Host_takeArrayBytes(size_t size);

namespace ndk {
namespace internal {

// The buffer type of a fixed-size array on the wire: unsigned bytes travel as the byte array.
template <typename T>
struct ArrayBuffer {
    using type = T;
};
template <>
struct ArrayBuffer<uint8_t> {
    using type = int8_t;
};

// The platform's functions for each fixed-size array kind.
template <typename T>
struct FixedArray;
#define NDK_FIXED_ARRAY(Type, Kind)                                 \
    template <>                                                     \
    struct FixedArray<Type> {                                       \
        static constexpr auto write = ::AParcel_write##Kind##Array; \
        static constexpr auto read = ::AParcel_read##Kind##Array;   \
    }
NDK_FIXED_ARRAY(int8_t, Byte);
NDK_FIXED_ARRAY(uint8_t, Byte);
NDK_FIXED_ARRAY(char16_t, Char);
NDK_FIXED_ARRAY(int32_t, Int32);
NDK_FIXED_ARRAY(uint32_t, Uint32);
NDK_FIXED_ARRAY(int64_t, Int64);
NDK_FIXED_ARRAY(uint64_t, Uint64);
NDK_FIXED_ARRAY(float, Float);
NDK_FIXED_ARRAY(double, Double);
#undef NDK_FIXED_ARRAY

template <typename T, typename = void>
struct IsFixedArrayElement : std::false_type {};
template <typename T>
struct IsFixedArrayElement<T, std::void_t<decltype(FixedArray<T>::write)>> : std::true_type {};

template <typename T>
struct IsNullableValue : std::false_type {};
template <typename T>
struct IsNullableValue<std::optional<T>> : std::true_type {};
template <typename T>
struct IsNullableValue<std::unique_ptr<T>> : std::true_type {};

template <typename T>
constexpr bool kIsStringElement =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>;

// The two containers an array is read into and written from.
template <typename Container>
struct Vector;
template <typename T>
struct Vector<std::vector<T>> {
    using Element = T;
    static constexpr bool kNullable = false;
    static std::vector<T>* of(std::vector<T>* vec) { return vec; }
    static const std::vector<T>* of(const std::vector<T>* vec) { return vec; }
    // Makes room for `length` elements; false refuses a null, or storage that cannot be had.
    static bool size(std::vector<T>* vec, int32_t length) {
        if (length < 0) return false;
        try {
            vec->resize(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};
template <typename T>
struct Vector<std::optional<std::vector<T>>> {
    using Element = T;
    static constexpr bool kNullable = true;
    static std::vector<T>* of(std::optional<std::vector<T>>* vec) {
        return vec->has_value() ? &**vec : nullptr;
    }
    static const std::vector<T>* of(const std::optional<std::vector<T>>* vec) {
        return vec->has_value() ? &**vec : nullptr;
    }
    // A null empties the optional.
    static bool size(std::optional<std::vector<T>>* vec, int32_t length) {
        if (length < 0) {
            vec->reset();
            return true;
        }
        try {
            if (!vec->has_value()) vec->emplace();
            (*vec)->resize(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};

// Fills a byte vector from the array being read, rather than zero-filling it and having the
// bytes copied over: whether that worked, or nothing outside a byte-array read, where the
// usual path is left to run.
template <typename Byte>
std::optional<bool> assignArrayBytes(std::vector<Byte>* vec, int32_t length) {
    if (length <= 0) return std::nullopt;
    const auto size = static_cast<size_t>(length);
    // Once taken, the bytes are this allocator's to copy: the platform copies nothing.
    const void* bytes = AParcel_Host_takeArrayBytes(size);
    if (bytes == nullptr) return std::nullopt;
    try {
        if (vec->capacity() < size) {
            vec->clear();
            vec->reserve(size);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    const uintptr_t gap =
        (reinterpret_cast<uintptr_t>(vec->data()) - reinterpret_cast<uintptr_t>(bytes)) & 4095;
    const auto* first = static_cast<const Byte*>(bytes);
    if (gap == 0 || gap >= 64) {
        vec->assign(first, first + size);
        return true;
    }
    // Storage a few bytes past the bytes modulo a page is the copy routine's slow case: then the
    // copy goes in blocks below the size it switches to `rep movsb` at.
    vec->clear();
    for (size_t at = 0; at < size; at += 1024) {
        vec->insert(vec->end(), first + at, first + std::min(size, at + 1024));
    }
    return true;
}

// Whether `count` elements, each taking at least one 4-byte item, fit in what is left to read.
inline bool countFits(const AParcel* parcel, int32_t count) {
    const int64_t left = static_cast<int64_t>(AParcel_getDataSize(parcel)) -
                         static_cast<int64_t>(AParcel_getDataPosition(parcel));
    return count >= 0 && static_cast<int64_t>(count) <= left / 4;
}

}  // namespace internal

// Strings: the platform asks for length bytes, the text plus its closing zero. A length of 0
// or less (a null string on the wire) is refused, because these strings are never null.
inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
    if (length <= 0) return false;
    auto* str = static_cast<std::string*>(stringData);
    const size_t size = static_cast<size_t>(length) - 1;
    // Every byte is overwritten by the reader, so a string that already has the size is left as
    // it is rather than filled first, one within its capacity only has its new bytes filled, and
    // one that needs more storage has nothing of its old text copied over into it.
    if (str->size() != size) {
        try {
            if (size > str->capacity()) str->clear();
            str->resize(size);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // std::string keeps a writable zero after its last character, so length bytes fit.
    *buffer = &(*str)[0];
    return true;
}

// A nullable string: a null on the wire empties the optional.
inline bool AParcel_nullableStdStringAllocator(void* stringData, int32_t length, char** buffer) {
    auto* str = static_cast<std::optional<std::string>*>(stringData);
    if (length < 0) {
        str->reset();
        return true;
    }
    try {
        if (!str->has_value()) str->emplace();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return AParcel_stdStringAllocator(&**str, length, buffer);
}

// Vectors of fixed-size elements (bytes of either sign, char16_t, int32_t, uint32_t, int64_t,
// uint64_t, float, double). A null array (negative length) is refused; an empty one is
// accepted.
template <typename T>
bool AParcel_stdVectorAllocator(void* vectorData, int32_t length,
                                typename internal::ArrayBuffer<T>::type** outBuffer) {
    static_assert(internal::IsFixedArrayElement<T>::value,
                  "only vectors of fixed-size numbers are read into a buffer; bool, string, "
                  "binder and parcelable vectors use AParcel_readVector");
    auto* vec = static_cast<std::vector<T>*>(vectorData);
    if constexpr (sizeof(T) == 1) {
        if (const std::optional<bool> filled = internal::assignArrayBytes(vec, length)) {
            *outBuffer = reinterpret_cast<typename internal::ArrayBuffer<T>::type*>(vec->data());
            return *filled;
        }
    }
    if (!internal::Vector<std::vector<T>>::size(vec, length)) return false;
    *outBuffer = reinterpret_cast<typename internal::ArrayBuffer<T>::type*>(vec->data());
    return true;
}

// The same for a std::optional<std::vector<T>>, which a null empties.
template <typename T>
bool AParcel_nullableStdVectorAllocator(void* vectorData, int32_t length,
                                        typename internal::ArrayBuffer<T>::type** outBuffer) {
    static_assert(internal::IsFixedArrayElement<T>::value,
                  "only vectors of fixed-size numbers are read into a buffer");
    using Nullable = std::optional<std::vector<T>>;
    auto* vec = static_cast<Nullable*>(vectorData);
    if (!internal::Vector<Nullable>::size(vec, length)) return false;
    std::vector<T>* elements = internal::Vector<Nullable>::of(vec);
    *outBuffer = elements != nullptr
                     ? reinterpret_cast<typename internal::ArrayBuffer<T>::type*>(elements->data())
                     : nullptr;
    return true;
}

// Lists read element by element: the list takes the incoming length; surviving elements stay
// as they were until the element reader overwrites them.
template <typename P>
bool AParcel_stdVectorExternalAllocator(void* vectorData, int32_t length) {
    return internal::Vector<std::vector<P>>::size(static_cast<std::vector<P>*>(vectorData), length);
}

template <typename P>
bool AParcel_nullableStdVectorExternalAllocator(void* vectorData, int32_t length) {
    using Nullable = std::optional<std::vector<P>>;
    return internal::Vector<Nullable>::size(static_cast<Nullable*>(vectorData), length);
}

// Bool vectors, reached element by element (std::vector<bool> has no buffer to hand out).
template <typename T>
bool AParcel_stdVectorGetter(const void* vectorData, size_t index) {
    const auto& vec = *static_cast<const std::vector<T>*>(vectorData);
    return index < vec.size() && vec[index];
}

template <typename T>
void AParcel_stdVectorSetter(void* vectorData, size_t index, bool value) {
    auto& vec = *static_cast<std::vector<T>*>(vectorData);
    if (index < vec.size()) vec[index] = value;
}

template <typename T>
bool AParcel_nullableStdVectorGetter(const void* vectorData, size_t index) {
    const auto& vec = *static_cast<const std::optional<std::vector<T>>*>(vectorData);
    return vec.has_value() && AParcel_stdVectorGetter<T>(&*vec, index);
}

template <typename T>
void AParcel_nullableStdVectorSetter(void* vectorData, size_t index, bool value) {
    auto& vec = *static_cast<std::optional<std::vector<T>>*>(vectorData);
    if (vec.has_value()) AParcel_stdVectorSetter<T>(&*vec, index, value);
}

namespace internal {

inline bool stringInto(std::string* str, int32_t length, char** buffer) {
    return AParcel_stdStringAllocator(str, length, buffer);
}
inline bool stringInto(std::optional<std::string>* str, int32_t length, char** buffer) {
    return AParcel_nullableStdStringAllocator(str, length, buffer);
}
inline const char* stringFrom(const std::string& str, int32_t* outLength) {
    *outLength = static_cast<int32_t>(str.size());
    return str.data();
}
inline const char* stringFrom(const std::optional<std::string>& str, int32_t* outLength) {
    if (!str.has_value()) {
        *outLength = -1;
        return nullptr;
    }
    return stringFrom(*str, outLength);
}

template <typename Container>
bool stringElementAllocator(void* vectorData, size_t index, int32_t length, char** buffer) {
    auto* vec = Vector<Container>::of(static_cast<Container*>(vectorData));
    if (vec == nullptr || index >= vec->size()) return false;
    return stringInto(&(*vec)[index], length, buffer);
}

template <typename Container>
const char* stringElementGetter(const void* vectorData, size_t index, int32_t* outLength) {
    const auto* vec = Vector<Container>::of(static_cast<const Container*>(vectorData));
    *outLength = -1;
    if (vec == nullptr || index >= vec->size()) return nullptr;
    return stringFrom((*vec)[index], outLength);
}

}  // namespace internal

// String vectors: std::vector<std::string>, and std::optional<std::vector<std::optional<
// std::string>>> for the nullable form.
inline bool AParcel_stdVectorStringElementAllocator(void* vectorData, size_t index, int32_t length,
                                                    char** buffer) {
    return internal::stringElementAllocator<std::vector<std::string>>(vectorData, index, length,
                                                                      buffer);
}

inline const char* AParcel_stdVectorStringElementGetter(const void* vectorData, size_t index,
                                                        int32_t* outLength) {
    return internal::stringElementGetter<std::vector<std::string>>(vectorData, index, outLength);
}

inline bool AParcel_nullableStdVectorStringElementAllocator(void* vectorData, size_t index,
                                                            int32_t length, char** buffer) {
    return internal::stringElementAllocator<std::optional<std::vector<std::optional<std::string>>>>(
        vectorData, index, length, buffer);
}

inline const char* AParcel_nullableStdVectorStringElementGetter(const void* vectorData,
                                                                size_t index, int32_t* outLength) {
    return internal::stringElementGetter<std::optional<std::vector<std::optional<std::string>>>>(
        vectorData, index, outLength);
}

inline binder_status_t AParcel_writeString(AParcel* parcel, const std::string& str) {
    return ::AParcel_writeString(parcel, str.data(), static_cast<int32_t>(str.size()));
}

inline binder_status_t AParcel_readString(const AParcel* parcel, std::string* str) {
    return ::AParcel_readString(parcel, str, AParcel_stdStringAllocator);
}

inline binder_status_t AParcel_writeString(AParcel* parcel, const std::optional<std::string>& str) {
    if (!str.has_value()) return ::AParcel_writeString(parcel, nullptr, -1);
    return AParcel_writeString(parcel, *str);
}

inline binder_status_t AParcel_readString(const AParcel* parcel, std::optional<std::string>* str) {
    return ::AParcel_readString(parcel, str, AParcel_nullableStdStringAllocator);
}

// Binders. A required one refuses a null both ways; a null read leaves the target and the
// position as they were.
inline binder_status_t AParcel_writeRequiredStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
    if (binder.get() == nullptr) return STATUS_UNEXPECTED_NULL;
    return ::AParcel_writeStrongBinder(parcel, binder.get());
}

inline binder_status_t AParcel_writeNullableStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
    return ::AParcel_writeStrongBinder(parcel, binder.get());
}

inline binder_status_t AParcel_readNullableStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
    AIBinder* read = nullptr;
    binder_status_t status = ::AParcel_readStrongBinder(parcel, &read);
    if (status == STATUS_OK) binder->set(read);
    return status;
}

inline binder_status_t AParcel_readRequiredStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
    const int32_t start = AParcel_getDataPosition(parcel);
    AIBinder* read = nullptr;
    binder_status_t status = ::AParcel_readStrongBinder(parcel, &read);
    if (status != STATUS_OK) return status;
    if (read == nullptr) {
        AParcel_setDataPosition(parcel, start);
        return STATUS_UNEXPECTED_NULL;
    }
    binder->set(read);
    return STATUS_OK;
}

// File descriptors: the parcel keeps its own duplicate, and a read gives the target a new one.
inline binder_status_t AParcel_writeRequiredParcelFileDescriptor(AParcel* parcel,
                                                                 const ScopedFileDescriptor& fd) {
    if (fd.get() < 0) return STATUS_UNEXPECTED_NULL;
    return ::AParcel_writeParcelFileDescriptor(parcel, fd.get());
}

inline binder_status_t AParcel_writeNullableParcelFileDescriptor(AParcel* parcel,
                                                                 const ScopedFileDescriptor& fd) {
    return ::AParcel_writeParcelFileDescriptor(parcel, fd.get() < 0 ? -1 : fd.get());
}

inline binder_status_t AParcel_readNullableParcelFileDescriptor(const AParcel* parcel,
                                                                ScopedFileDescriptor* fd) {
    int read = -1;
    binder_status_t status = ::AParcel_readParcelFileDescriptor(parcel, &read);
    if (status == STATUS_OK) fd->set(read);
    return status;
}

inline binder_status_t AParcel_readRequiredParcelFileDescriptor(const AParcel* parcel,
                                                                ScopedFileDescriptor* fd) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int read = -1;
    binder_status_t status = ::AParcel_readParcelFileDescriptor(parcel, &read);
    if (status != STATUS_OK) return status;
    if (read < 0) {
        AParcel_setDataPosition(parcel, start);
        return STATUS_UNEXPECTED_NULL;
    }
    fd->set(read);
    return STATUS_OK;
}

// A parcelable written as a value: the presence marker 1, then the parcelable itself.
template <typename P>
auto AParcel_writeData(AParcel* parcel, const P& parcelable)
    -> decltype(parcelable.writeToParcel(parcel)) {
    binder_status_t status = AParcel_writeInt32(parcel, 1);
    if (status != STATUS_OK) return status;
    return parcelable.writeToParcel(parcel);
}

// A marker of 0 is a null, which these values never are; the target and the position stay.
// Any other marker means the parcelable follows.
template <typename P>
auto AParcel_readData(const AParcel* parcel, P* parcelable)
    -> decltype(parcelable->readFromParcel(parcel)) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t marker = 0;
    binder_status_t status = AParcel_readInt32(parcel, &marker);
    if (status != STATUS_OK) return status;
    if (marker == 0) {
        AParcel_setDataPosition(parcel, start);
        return STATUS_UNEXPECTED_NULL;
    }
    return parcelable->readFromParcel(parcel);
}

inline binder_status_t AParcel_writeData(AParcel* parcel, const std::string& str) {
    return AParcel_writeString(parcel, str);
}

inline binder_status_t AParcel_readData(const AParcel* parcel, std::string* str) {
    return AParcel_readString(parcel, str);
}

template <typename P>
binder_status_t AParcel_writeParcelable(AParcel* parcel, const P& parcelable) {
    return AParcel_writeData(parcel, parcelable);
}

template <typename P>
binder_status_t AParcel_readParcelable(const AParcel* parcel, P* parcelable) {
    return AParcel_readData(parcel, parcelable);
}

// A nullable parcelable: the marker 0 alone for none.
template <typename P>
binder_status_t AParcel_writeNullableParcelable(AParcel* parcel, const std::optional<P>& value) {
    if (!value.has_value()) return AParcel_writeInt32(parcel, 0);
    return AParcel_writeData(parcel, *value);
}

template <typename P>
binder_status_t AParcel_writeNullableParcelable(AParcel* parcel, const std::unique_ptr<P>& value) {
    if (value == nullptr) return AParcel_writeInt32(parcel, 0);
    return AParcel_writeData(parcel, *value);
}

template <typename P>
binder_status_t AParcel_readNullableParcelable(const AParcel* parcel, std::optional<P>* value) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t marker = 0;
    binder_status_t status = AParcel_readInt32(parcel, &marker);
    if (status != STATUS_OK) return status;
    if (marker == 0) {
        value->reset();
        return STATUS_OK;
    }
    P read;
    status = read.readFromParcel(parcel);
    if (status != STATUS_OK) {
        AParcel_setDataPosition(parcel, start);
        return status;
    }
    *value = std::move(read);
    return STATUS_OK;
}

template <typename P>
binder_status_t AParcel_readNullableParcelable(const AParcel* parcel, std::unique_ptr<P>* value) {
    std::optional<P> read;
    binder_status_t status = AParcel_readNullableParcelable(parcel, &read);
    if (status != STATUS_OK) return status;
    if (!read.has_value()) {
        value->reset();
        return STATUS_OK;
    }
    P* made = new (std::nothrow) P(std::move(*read));
    if (made == nullptr) return STATUS_NO_MEMORY;
    value->reset(made);
    return STATUS_OK;
}

namespace internal {

// One element of a list that travels as a parcelable array: a parcelable, a nullable one, a
// string, a binder or a descriptor. Binders and descriptors may be null only in a nullable list.
template <typename Container>
binder_status_t writeListElement(AParcel* parcel, const void* vectorData, size_t index) {
    using T = typename Vector<Container>::Element;
    const auto* vec = Vector<Container>::of(static_cast<const Container*>(vectorData));
    if (vec == nullptr || index >= vec->size()) return STATUS_BAD_INDEX;
    const T& element = (*vec)[index];
    if constexpr (std::is_same_v<T, SpAIBinder>) {
        return Vector<Container>::kNullable ? AParcel_writeNullableStrongBinder(parcel, element)
                                            : AParcel_writeRequiredStrongBinder(parcel, element);
    } else if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
        return Vector<Container>::kNullable
                   ? AParcel_writeNullableParcelFileDescriptor(parcel, element)
                   : AParcel_writeRequiredParcelFileDescriptor(parcel, element);
    } else if constexpr (IsNullableValue<T>::value) {
        return AParcel_writeNullableParcelable(parcel, element);
    } else {
        return AParcel_writeData(parcel, element);
    }
}

template <typename Container>
binder_status_t readListElement(const AParcel* parcel, void* vectorData, size_t index) {
    using T = typename Vector<Container>::Element;
    auto* vec = Vector<Container>::of(static_cast<Container*>(vectorData));
    if (vec == nullptr || index >= vec->size()) return STATUS_BAD_INDEX;
    T* element = &(*vec)[index];
    if constexpr (std::is_same_v<T, SpAIBinder>) {
        return Vector<Container>::kNullable ? AParcel_readNullableStrongBinder(parcel, element)
                                            : AParcel_readRequiredStrongBinder(parcel, element);
    } else if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
        return Vector<Container>::kNullable
                   ? AParcel_readNullableParcelFileDescriptor(parcel, element)
                   : AParcel_readRequiredParcelFileDescriptor(parcel, element);
    } else if constexpr (IsNullableValue<T>::value) {
        return AParcel_readNullableParcelable(parcel, element);
    } else {
        return AParcel_readData(parcel, element);
    }
}

template <typename Container>
bool fixedArrayAllocator(void* vectorData, int32_t length,
                         typename ArrayBuffer<typename Vector<Container>::Element>::type** out) {
    using Buffer = typename ArrayBuffer<typename Vector<Container>::Element>::type;
    auto* container = static_cast<Container*>(vectorData);
    if constexpr (sizeof(typename Vector<Container>::Element) == 1 &&
                  !Vector<Container>::kNullable) {
        if (const std::optional<bool> filled = assignArrayBytes(container, length)) {
            *out = reinterpret_cast<Buffer*>(container->data());
            return *filled;
        }
    }
    if (!Vector<Container>::size(container, length)) return false;
    auto* vec = Vector<Container>::of(container);
    *out = vec != nullptr ? reinterpret_cast<Buffer*>(vec->data()) : nullptr;
    return true;
}

template <typename Container>
bool listAllocator(void* vectorData, int32_t length) {
    return Vector<Container>::size(static_cast<Container*>(vectorData), length);
}

template <typename Container>
bool boolGetter(const void* vectorData, size_t index) {
    const auto* vec = Vector<Container>::of(static_cast<const Container*>(vectorData));
    return vec != nullptr && index < vec->size() && (*vec)[index];
}

template <typename Container>
void boolSetter(void* vectorData, size_t index, bool value) {
    auto* vec = Vector<Container>::of(static_cast<Container*>(vectorData));
    if (vec != nullptr && index < vec->size()) (*vec)[index] = value;
}

template <typename Container>
binder_status_t writeVector(AParcel* parcel, const Container& container) {
    using T = typename Vector<Container>::Element;
    const auto* vec = Vector<Container>::of(&container);
    if (vec != nullptr && vec->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return STATUS_BAD_VALUE;
    }
    const int32_t length = vec != nullptr ? static_cast<int32_t>(vec->size()) : -1;
    if constexpr (IsFixedArrayElement<T>::value) {
        using Buffer = typename ArrayBuffer<T>::type;
        return FixedArray<T>::write(
            parcel, vec != nullptr ? reinterpret_cast<const Buffer*>(vec->data()) : nullptr,
            length);
    } else if constexpr (std::is_same_v<T, bool>) {
        return ::AParcel_writeBoolArray(parcel, &container, length, boolGetter<Container>);
    } else if constexpr (kIsStringElement<T>) {
        return ::AParcel_writeStringArray(parcel, &container, length,
                                          stringElementGetter<Container>);
    } else {
        return ::AParcel_writeParcelableArray(parcel, &container, length,
                                              writeListElement<Container>);
    }
}

template <typename Container>
binder_status_t readVector(const AParcel* parcel, Container* container) {
    using T = typename Vector<Container>::Element;
    if constexpr (IsFixedArrayElement<T>::value) {
        return FixedArray<T>::read(parcel, container, fixedArrayAllocator<Container>);
    } else if constexpr (std::is_same_v<T, bool>) {
        return ::AParcel_readBoolArray(parcel, container, listAllocator<Container>,
                                       boolSetter<Container>);
    } else if constexpr (kIsStringElement<T>) {
        return ::AParcel_readStringArray(parcel, container, listAllocator<Container>,
                                         stringElementAllocator<Container>);
    } else {
        return ::AParcel_readParcelableArray(parcel, container, listAllocator<Container>,
                                             readListElement<Container>);
    }
}

}  // namespace internal

// Elements of a std::vector<P> written through AParcel_writeParcelableArray: parcelables,
// strings, required binders and descriptors.
template <typename P>
binder_status_t AParcel_writeStdVectorParcelableElement(AParcel* parcel, const void* vectorData,
                                                        size_t index) {
    return internal::writeListElement<std::vector<P>>(parcel, vectorData, index);
}

template <typename P>
binder_status_t AParcel_readStdVectorParcelableElement(const AParcel* parcel, void* vectorData,
                                                       size_t index) {
    return internal::readListElement<std::vector<P>>(parcel, vectorData, index);
}

// Elements of a std::optional<std::vector<P>>: nullable parcelables, binders and descriptors.
template <typename P>
binder_status_t AParcel_writeNullableStdVectorParcelableElement(AParcel* parcel,
                                                                const void* vectorData,
                                                                size_t index) {
    return internal::writeListElement<std::optional<std::vector<P>>>(parcel, vectorData, index);
}

template <typename P>
binder_status_t AParcel_readNullableStdVectorParcelableElement(const AParcel* parcel,
                                                               void* vectorData, size_t index) {
    return internal::readListElement<std::optional<std::vector<P>>>(parcel, vectorData, index);
}

// Any vector: fixed-size numbers, bool, strings, binders, descriptors or parcelables.
template <typename T>
binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<T>& vec) {
    return internal::writeVector(parcel, vec);
}

template <typename T>
binder_status_t AParcel_writeVector(AParcel* parcel, const std::optional<std::vector<T>>& vec) {
    return internal::writeVector(parcel, vec);
}

template <typename T>
binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<T>* vec) {
    return internal::readVector(parcel, vec);
}

template <typename T>
binder_status_t AParcel_readVector(const AParcel* parcel, std::optional<std::vector<T>>* vec) {
    return internal::readVector(parcel, vec);
}

// Reads an element count and sizes the vector for it, for code that reads the elements itself.
// A count the rest of the parcel cannot hold (every element takes at least 4 bytes) is refused
// before any storage is taken; a null is refused for a plain vector.
template <typename T>
binder_status_t AParcel_resizeVector(const AParcel* parcel, std::vector<T>* vec) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t count = 0;
    binder_status_t status = AParcel_readInt32(parcel, &count);
    if (status != STATUS_OK) return status;
    if (count < 0) {
        status = STATUS_UNEXPECTED_NULL;
    } else if (!internal::countFits(parcel, count)) {
        status = STATUS_NOT_ENOUGH_DATA;
    } else if (!internal::Vector<std::vector<T>>::size(vec, count)) {
        status = STATUS_NO_MEMORY;
    }
    if (status != STATUS_OK) AParcel_setDataPosition(parcel, start);
    return status;
}

// The same for a nullable vector, which a count of -1 empties.
template <typename T>
binder_status_t AParcel_resizeVector(const AParcel* parcel, std::optional<std::vector<T>>* vec) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t count = 0;
    binder_status_t status = AParcel_readInt32(parcel, &count);
    if (status != STATUS_OK) return status;
    if (count < -1) {
        status = STATUS_BAD_VALUE;
    } else if (count >= 0 && !internal::countFits(parcel, count)) {
        status = STATUS_NOT_ENOUGH_DATA;
    } else if (!internal::Vector<std::optional<std::vector<T>>>::size(vec, count)) {
        status = STATUS_NO_MEMORY;
    }
    if (status != STATUS_OK) AParcel_setDataPosition(parcel, start);
    return status;
}

// Values that may be null, each in its own nullable form: an optional or owned parcelable (the
// marker 0 for none), an optional string or vector (-1), a binder or a descriptor (a null item).
template <typename P>
binder_status_t AParcel_writeNullableData(AParcel* parcel, const std::optional<P>& value) {
    return AParcel_writeNullableParcelable(parcel, value);
}

template <typename P>
binder_status_t AParcel_writeNullableData(AParcel* parcel, const std::unique_ptr<P>& value) {
    return AParcel_writeNullableParcelable(parcel, value);
}

inline binder_status_t AParcel_writeNullableData(AParcel* parcel,
                                                 const std::optional<std::string>& value) {
    return AParcel_writeString(parcel, value);
}

template <typename T>
binder_status_t AParcel_writeNullableData(AParcel* parcel,
                                          const std::optional<std::vector<T>>& value) {
    return AParcel_writeVector(parcel, value);
}

inline binder_status_t AParcel_writeNullableData(AParcel* parcel, const SpAIBinder& binder) {
    return AParcel_writeNullableStrongBinder(parcel, binder);
}

inline binder_status_t AParcel_writeNullableData(AParcel* parcel, const ScopedFileDescriptor& fd) {
    return AParcel_writeNullableParcelFileDescriptor(parcel, fd);
}

template <typename P>
binder_status_t AParcel_readNullableData(const AParcel* parcel, std::optional<P>* value) {
    return AParcel_readNullableParcelable(parcel, value);
}

template <typename P>
binder_status_t AParcel_readNullableData(const AParcel* parcel, std::unique_ptr<P>* value) {
    return AParcel_readNullableParcelable(parcel, value);
}

inline binder_status_t AParcel_readNullableData(const AParcel* parcel,
                                                std::optional<std::string>* value) {
    return AParcel_readString(parcel, value);
}

template <typename T>
binder_status_t AParcel_readNullableData(const AParcel* parcel,
                                         std::optional<std::vector<T>>* value) {
    return AParcel_readVector(parcel, value);
}

inline binder_status_t AParcel_readNullableData(const AParcel* parcel, SpAIBinder* binder) {
    return AParcel_readNullableStrongBinder(parcel, binder);
}

inline binder_status_t AParcel_readNullableData(const AParcel* parcel, ScopedFileDescriptor* fd) {
    return AParcel_readNullableParcelFileDescriptor(parcel, fd);
}

}  // namespace ndk
