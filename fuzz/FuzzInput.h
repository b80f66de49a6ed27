// Hands out an input's bytes front to back. Past the end it yields zeros, so that every input,
// however short, decodes to something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq_fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : mData(data), mSize(data != nullptr ? size : 0) {}

    uint8_t takeByte() { return mOffset < mSize ? mData[mOffset++] : 0; }

    // Little-endian, as the parcels lay out their items.
    uint32_t takeUint32() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            value |= static_cast<uint32_t>(takeByte()) << shift;
        }
        return value;
    }

    int32_t takeInt32() { return static_cast<int32_t>(takeUint32()); }

    // Up to `count` bytes; fewer when the input ends first.
    std::vector<uint8_t> takeBytes(size_t count) {
        const size_t taken = count < remaining() ? count : remaining();
        std::vector<uint8_t> bytes(mData + mOffset, mData + mOffset + taken);
        mOffset += taken;
        return bytes;
    }

    std::vector<uint8_t> takeRest() { return takeBytes(remaining()); }

    size_t remaining() const { return mSize - mOffset; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mOffset = 0;
};

// The inverse, for writing inputs: appends in the layout FuzzInput reads.
inline void appendUint32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace zq_fuzz
