#include "support/ParcelBytes.h"

#include <cstdio>
#include <cstdlib>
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

// UTF-8 to UTF-16 by the book, for test text: a lead byte says how many continuation bytes
// follow, and code points past U+FFFF become a surrogate pair.
static std::u16string utf16Of(const std::string& text) {
    std::u16string units;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t more = lead < 0x80 ? 0 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
        uint32_t code = more == 0 ? lead : lead & (0x3fu >> more);
        if ((lead >= 0x80 && lead < 0xc2) || lead > 0xf4 || at + more >= text.size()) {
            std::fprintf(stderr, "ParcelBytes::str: \"%s\" is not UTF-8\n", text.c_str());
            std::abort();
        }
        for (size_t k = 1; k <= more; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3fu);
        }
        at += more + 1;
        if (code >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ff)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
    }
    return units;
}

ParcelBytes& ParcelBytes::str(const std::string& value) { return str16(utf16Of(value)); }

ParcelBytes& ParcelBytes::str16(const std::u16string& value) {
    i32(static_cast<int32_t>(value.size()));
    for (char16_t unit : value) {
        mData.push_back(static_cast<uint8_t>(unit));
        mData.push_back(static_cast<uint8_t>(unit >> 8));
    }
    mData.push_back(0);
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
