// How many bytes a call takes on the wire, written as the proxy and the dispatcher write it,
// so that what one transaction cannot carry is found before anyone relies on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

namespace zqfactory {

// What a parcel that cannot be written is measured as: more than any transaction carries.
constexpr size_t kUnwritable = std::numeric_limits<size_t>::max();

namespace call_bytes {

inline binder_status_t write(AParcel* parcel, int32_t value) {
    return AParcel_writeInt32(parcel, value);
}
inline binder_status_t write(AParcel* parcel, int64_t value) {
    return AParcel_writeInt64(parcel, value);
}
inline binder_status_t write(AParcel* parcel, bool value) {
    return AParcel_writeBool(parcel, value);
}
// A string, as ::ndk::AParcel_writeString writes one.
inline binder_status_t write(AParcel* parcel, std::string_view value) {
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return STATUS_BAD_VALUE;
    }
    return AParcel_writeString(parcel, value.data() != nullptr ? value.data() : "",
                               static_cast<int32_t>(value.size()));
}
template <typename Byte, typename = std::enable_if_t<sizeof(Byte) == 1>>
binder_status_t write(AParcel* parcel, const std::vector<Byte>& value) {
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return STATUS_BAD_VALUE;
    }
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(value.data()),
                                  static_cast<int32_t>(value.size()));
}
// A record: its presence marker, then the record framed.
template <typename Record>
auto write(AParcel* parcel, const Record& value) -> decltype(value.writeToParcel(parcel)) {
    return ::ndk::AParcel_writeData(parcel, value);
}

// A result, as the proxy reads it after an OK status header.
inline binder_status_t read(const AParcel* parcel, int32_t* value) {
    return AParcel_readInt32(parcel, value);
}
inline binder_status_t read(const AParcel* parcel, bool* value) {
    return AParcel_readBool(parcel, value);
}
inline binder_status_t read(const AParcel* parcel, std::string* value) {
    return ::ndk::AParcel_readString(parcel, value);
}
template <typename Record>
auto read(const AParcel* parcel, Record* value) -> decltype(value->readFromParcel(parcel)) {
    return ::ndk::AParcel_readData(parcel, value);
}

template <typename... Values>
size_t measured(AParcel* parcel, binder_status_t status, const Values&... values) {
    ((status = status == STATUS_OK ? write(parcel, values) : status), ...);
    return status == STATUS_OK ? static_cast<size_t>(AParcel_getDataSize(parcel)) : kUnwritable;
}

}  // namespace call_bytes

// The request a call to this binder would send: its interface token, then the inputs.
template <typename... Inputs>
size_t requestBytes(AIBinder* binder, const Inputs&... inputs) {
    ::ndk::ScopedAParcel request;
    const binder_status_t status = AIBinder_prepareTransaction(binder, request.getR());
    return call_bytes::measured(request.get(), status, inputs...);
}

// The inputs alone, without the token that only the platform writes: a call that carries them
// needs at least this much.
template <typename... Inputs>
size_t argumentBytes(const Inputs&... inputs) {
    ::ndk::ScopedAParcel arguments(AParcel_create());
    return call_bytes::measured(arguments.get(), STATUS_OK, inputs...);
}

// The reply that answers a call with success and this result.
template <typename Result>
size_t replyBytes(const Result& result) {
    ::ndk::ScopedAParcel reply(AParcel_create());
    const ::ndk::ScopedAStatus ok = ::ndk::ScopedAStatus::ok();
    return call_bytes::measured(reply.get(), AParcel_writeStatusHeader(reply.get(), ok.get()),
                                result);
}

}  // namespace zqfactory
