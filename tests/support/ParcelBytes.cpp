#include "support/ParcelBytes.h"

#include <cstdio>
#include <cstring>

namespace zq_test {

namespace {
template <typename T>
void appendLittleEndian(std::vector<uint8_t>& out, T value) {
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}
}  // namespace

void ParcelBytes::pad() {
    while (mData.size() % 4 != 0) mData.push_back(0);
}

ParcelBytes& ParcelBytes::i32(int32_t value) {
    appendLittleEndian(mData, value);
    return *this;
}

ParcelBytes& ParcelBytes::i64(int64_t value) {
    appendLittleEndian(mData, value);
    return *this;
}

ParcelBytes& ParcelBytes::boolean(bool value) { return i32(value ? 1 : 0); }

ParcelBytes& ParcelBytes::str(const std::string& value) {
    i32(static_cast<int32_t>(value.size()));
    mData.insert(mData.end(), value.begin(), value.end());
    mData.push_back(0);
    pad();
    return *this;
}

ParcelBytes& ParcelBytes::nullStr() { return i32(-1); }

ParcelBytes& ParcelBytes::bytes(const std::vector<uint8_t>& value) {
    i32(static_cast<int32_t>(value.size()));
    mData.insert(mData.end(), value.begin(), value.end());
    pad();
    return *this;
}

ParcelBytes& ParcelBytes::nullBytes() { return i32(-1); }

ParcelBytes& ParcelBytes::raw(std::initializer_list<uint8_t> value) {
    mData.insert(mData.end(), value.begin(), value.end());
    return *this;
}

ParcelBytes& ParcelBytes::append(const ParcelBytes& other) {
    mData.insert(mData.end(), other.mData.begin(), other.mData.end());
    return *this;
}

ParcelBytes ParcelBytes::prefix(size_t count) const {
    ParcelBytes cut;
    cut.mData.assign(mData.begin(), mData.begin() + static_cast<std::ptrdiff_t>(count));
    return cut;
}

::ndk::ScopedAParcel ParcelBytes::toParcel() const {
    ::ndk::ScopedAParcel parcel(AParcel_create());
    AParcel_unmarshal(parcel.get(), mData.data(), mData.size());
    return parcel;
}

std::vector<uint8_t> bytesOf(const AParcel* parcel) {
    std::vector<uint8_t> out(static_cast<size_t>(AParcel_getDataSize(parcel)));
    AParcel_marshal(parcel, out.data(), 0, out.size());
    return out;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::string out;
    char cell[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof(cell), "%02x", bytes[i]);
        if (i > 0) out += (i % 4 == 0) ? " | " : " ";
        out += cell;
    }
    return out;
}

}  // namespace zq_test
