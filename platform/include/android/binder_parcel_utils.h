// Helpers that let parcels read into and write from standard containers and parcelables.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace ndk {

// Strings: the platform asks for length bytes, the text plus its closing zero. A length of 0
// or less (a null string on the wire) is refused, because these strings are never null.
inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
    if (length <= 0) return false;
    auto* str = static_cast<std::string*>(stringData);
    const size_t size = static_cast<size_t>(length) - 1;
    // Every byte is overwritten by the reader, so a string that already has the size is left as
    // it is rather than filled first.
    if (str->size() != size) {
        try {
            str->resize(size);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // std::string keeps a writable zero after its last character, so length bytes fit.
    *buffer = &(*str)[0];
    return true;
}

// Byte vectors of signed or unsigned bytes; both travel as a plain byte array. A null array
// (negative length) is refused; an empty one is accepted.
template <typename T>
bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, int8_t** outBuffer) {
    static_assert(sizeof(T) == 1 && std::is_integral<T>::value,
                  "byte arrays carry only int8_t or uint8_t vectors");
    if (length < 0) return false;
    auto* vec = static_cast<std::vector<T>*>(vectorData);
    try {
        vec->resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    *outBuffer = reinterpret_cast<int8_t*>(vec->data());
    return true;
}

// Lists of parcelables: the list takes the incoming length; surviving elements stay as they
// were until the element reader overwrites them.
template <typename P>
bool AParcel_stdVectorExternalAllocator(void* vectorData, int32_t length) {
    if (length < 0) return false;
    auto* vec = static_cast<std::vector<P>*>(vectorData);
    try {
        vec->resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A parcelable written as a value: the presence marker 1, then the parcelable itself.
template <typename P>
auto AParcel_writeData(AParcel* parcel, const P& parcelable)
    -> decltype(parcelable.writeToParcel(parcel)) {
    binder_status_t status = AParcel_writeInt32(parcel, 1);
    if (status != STATUS_OK) return status;
    return parcelable.writeToParcel(parcel);
}

// A marker of 0 is a null, which these values never are; the target stays untouched. Any
// other marker means the parcelable follows.
template <typename P>
auto AParcel_readData(const AParcel* parcel, P* parcelable)
    -> decltype(parcelable->readFromParcel(parcel)) {
    int32_t marker = 0;
    binder_status_t status = AParcel_readInt32(parcel, &marker);
    if (status != STATUS_OK) return status;
    if (marker == 0) return STATUS_UNEXPECTED_NULL;
    return parcelable->readFromParcel(parcel);
}

inline binder_status_t AParcel_writeData(AParcel* parcel, const std::string& str) {
    return AParcel_writeString(parcel, str.data(), static_cast<int32_t>(str.size()));
}

inline binder_status_t AParcel_readData(const AParcel* parcel, std::string* str) {
    return AParcel_readString(parcel, str, AParcel_stdStringAllocator);
}

template <typename P>
binder_status_t AParcel_writeStdVectorParcelableElement(AParcel* parcel, const void* vectorData,
                                                        size_t index) {
    const auto& vec = *static_cast<const std::vector<P>*>(vectorData);
    if (index >= vec.size()) return STATUS_BAD_INDEX;
    return AParcel_writeData(parcel, vec[index]);
}

template <typename P>
binder_status_t AParcel_readStdVectorParcelableElement(const AParcel* parcel, void* vectorData,
                                                       size_t index) {
    auto& vec = *static_cast<std::vector<P>*>(vectorData);
    if (index >= vec.size()) return STATUS_BAD_INDEX;
    return AParcel_readData(parcel, &vec[index]);
}

}  // namespace ndk
