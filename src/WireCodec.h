// One codec per wire kind. Records, proxy and dispatcher all marshal through these, so a
// fault in how a kind travels is fixed in one place.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

template <typename T>
struct WireCodec {
    static_assert(sizeof(T) == 0,
                  "no wire codec for this type: a method or record field uses a kind that "
                  "WireCodec.h does not carry; add a WireCodec specialisation there");
};

// Lengths travel as int32; a larger string or vector cannot be described on the wire.
inline bool fitsWireLength(size_t size) {
    return size <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

template <>
struct WireCodec<int32_t> {
    static binder_status_t write(AParcel* parcel, int32_t value) {
        return AParcel_writeInt32(parcel, value);
    }
    static binder_status_t read(const AParcel* parcel, int32_t* value) {
        return AParcel_readInt32(parcel, value);
    }
};

template <>
struct WireCodec<int64_t> {
    static binder_status_t write(AParcel* parcel, int64_t value) {
        return AParcel_writeInt64(parcel, value);
    }
    static binder_status_t read(const AParcel* parcel, int64_t* value) {
        return AParcel_readInt64(parcel, value);
    }
};

template <>
struct WireCodec<bool> {
    static binder_status_t write(AParcel* parcel, bool value) {
        return AParcel_writeBool(parcel, value);
    }
    static binder_status_t read(const AParcel* parcel, bool* value) {
        return AParcel_readBool(parcel, value);
    }
};

// Always written as present; a null string from the wire is refused by the allocator.
template <>
struct WireCodec<std::string> {
    static binder_status_t write(AParcel* parcel, const std::string& value) {
        if (!fitsWireLength(value.size())) return STATUS_BAD_VALUE;
        return ndk::AParcel_writeData(parcel, value);
    }
    static binder_status_t read(const AParcel* parcel, std::string* value) {
        return AParcel_readString(parcel, value, ndk::AParcel_stdStringAllocator);
    }
};

// Signed and unsigned bytes travel alike, as a plain byte array; an empty vector is written
// with count 0, never as null, and a null array from the wire is refused.
template <typename Byte>
struct ByteVectorCodec {
    static binder_status_t write(AParcel* parcel, const std::vector<Byte>& value) {
        if (!fitsWireLength(value.size())) return STATUS_BAD_VALUE;
        return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(value.data()),
                                      static_cast<int32_t>(value.size()));
    }
    static binder_status_t read(const AParcel* parcel, std::vector<Byte>* value) {
        return AParcel_readByteArray(parcel, value, ndk::AParcel_stdVectorAllocator<Byte>);
    }
};

template <>
struct WireCodec<std::vector<uint8_t>> : ByteVectorCodec<uint8_t> {};
template <>
struct WireCodec<std::vector<int8_t>> : ByteVectorCodec<int8_t> {};

template <typename T, typename = void>
struct IsRecord : std::false_type {};
template <typename T>
struct IsRecord<T, std::void_t<decltype(std::declval<T&>().readFromParcel(nullptr)),
                               decltype(std::declval<const T&>().writeToParcel(nullptr))>>
    : std::true_type {};

// A record passed by value: presence marker, then the framed record.
template <typename Record>
struct RecordCodec {
    static binder_status_t write(AParcel* parcel, const Record& value) {
        return ndk::AParcel_writeData(parcel, value);
    }
    static binder_status_t read(const AParcel* parcel, Record* value) {
        return ndk::AParcel_readData(parcel, value);
    }
};

// Reads a framed record whose fields all end within its size; defined with the framing.
template <typename Record>
binder_status_t readFramedWithin(const AParcel* parcel, Record* record);

// A list of records: the count, then each element with its own marker and framing.
template <typename Record>
struct RecordListCodec {
    static binder_status_t write(AParcel* parcel, const std::vector<Record>& value) {
        if (!fitsWireLength(value.size())) return STATUS_BAD_VALUE;
        return AParcel_writeParcelableArray(parcel, &value, static_cast<int32_t>(value.size()),
                                            ndk::AParcel_writeStdVectorParcelableElement<Record>);
    }
    static binder_status_t read(const AParcel* parcel, std::vector<Record>* value) {
        return readWith<readFramedWithin<Record>>(parcel, value);
    }

    // The same, with each element's framed record read by `ReadFramed` after its marker.
    template <binder_status_t (*ReadFramed)(const AParcel*, Record*)>
    static binder_status_t readWith(const AParcel* parcel, std::vector<Record>* value) {
        binder_status_t status = checkCountFits(parcel);
        if (status != STATUS_OK) return status;
        return AParcel_readParcelableArray(parcel, value,
                                           ndk::AParcel_stdVectorExternalAllocator<Record>,
                                           readElement<ReadFramed>);
    }

private:
    // A field of an element may not run on past the element's end: the next element would
    // start inside it, and the same bytes could be decoded into element after element, each
    // copy as long as the rest of the parcel.
    template <binder_status_t (*ReadFramed)(const AParcel*, Record*)>
    static binder_status_t readElement(const AParcel* parcel, void* listData, size_t index) {
        auto& list = *static_cast<std::vector<Record>*>(listData);
        if (index >= list.size()) return STATUS_BAD_INDEX;
        int32_t marker = 0;
        const binder_status_t status = AParcel_readInt32(parcel, &marker);
        if (status != STATUS_OK) return status;
        if (marker == 0) return STATUS_UNEXPECTED_NULL;
        return ReadFramed(parcel, &list[index]);
    }

    // The list is grown to its count before any element is read, and an element in memory is
    // far larger than on the wire. Without this check a few bytes claiming a large count would
    // make us allocate over a hundred times the size of the parcel. Every element but the one
    // that ends the read takes at least its marker and its size field (a null one is refused
    // at its marker), so the data must reach the last element's marker.
    static constexpr int64_t kSmallestElement = 8;

    static binder_status_t checkCountFits(const AParcel* parcel) {
        const int32_t start = AParcel_getDataPosition(parcel);
        int32_t count = 0;
        binder_status_t status = AParcel_readInt32(parcel, &count);
        if (status != STATUS_OK) return status;
        status = STATUS_OK;
        if (count > 0) {
            const int64_t lastWord = int64_t{start} + 4 + (count - 1) * kSmallestElement;
            int32_t probe = 0;
            if (lastWord > std::numeric_limits<int32_t>::max() ||
                AParcel_setDataPosition(parcel, static_cast<int32_t>(lastWord)) != STATUS_OK ||
                AParcel_readInt32(parcel, &probe) != STATUS_OK) {
                status = STATUS_NOT_ENOUGH_DATA;
            }
        }
        AParcel_setDataPosition(parcel, start);
        return status;
    }
};

// Picks the codec of a kind: the fixed ones above, or the record ones for any record type.
template <typename T, typename = void>
struct CodecFor {
    using type = WireCodec<T>;
};
template <typename T>
struct CodecFor<T, std::enable_if_t<IsRecord<T>::value>> {
    using type = RecordCodec<T>;
};
template <typename T>
struct CodecFor<std::vector<T>, std::enable_if_t<IsRecord<T>::value>> {
    using type = RecordListCodec<T>;
};

// Applies step to each item in order and stops at the first non-OK status, which it returns.
template <typename Step, typename... Items>
binder_status_t untilFailure(Step&& step, Items&&... items) {
    binder_status_t status = STATUS_OK;
    (void)((status = step(std::forward<Items>(items)), status == STATUS_OK) && ...);
    return status;
}

template <typename T>
binder_status_t writeValue(AParcel* parcel, const T& value) {
    return CodecFor<T>::type::write(parcel, value);
}

template <typename T>
binder_status_t readValue(const AParcel* parcel, T* value) {
    return CodecFor<T>::type::read(parcel, value);
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
