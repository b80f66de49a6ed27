// Builds parcel bytes item by item, from the platform's documented layout alone, so that
// expected encodings are written by hand rather than by the code under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

namespace zq_test {

class ParcelBytes {
public:
    ParcelBytes& i32(int32_t value);
    ParcelBytes& i64(int64_t value);
    ParcelBytes& boolean(bool value);
    // A string as the platform lays it out: its length in UTF-16 code units, the units
    // (little-endian), a closing zero unit, padding. `str` takes UTF-8 text (anything else
    // aborts the test); `str16` the units themselves.
    ParcelBytes& str(const std::string& value);
    ParcelBytes& str16(const std::u16string& value);
    ParcelBytes& nullStr();
    // Count, bytes, padding.
    ParcelBytes& bytes(const std::vector<uint8_t>& value);
    ParcelBytes& nullBytes();
    // Raw bytes with no length and no padding.
    ParcelBytes& raw(std::initializer_list<uint8_t> value);
    ParcelBytes& append(const ParcelBytes& other);

    const std::vector<uint8_t>& data() const { return mData; }
    size_t size() const { return mData.size(); }
    // The first `count` bytes only.
    ParcelBytes prefix(size_t count) const;

    // A parcel holding these bytes, positioned at 0.
    ::ndk::ScopedAParcel toParcel() const;

private:
    void pad();
    std::vector<uint8_t> mData;
};

// The data bytes of a parcel (one without binders in it).
std::vector<uint8_t> bytesOf(const AParcel* parcel);

// A readable hex dump for failure messages.
std::string hexOf(const std::vector<uint8_t>& bytes);

}  // namespace zq_test
