// UTF-8 to UTF-16 and back, as strings travel in a parcel. Text is checked strictly both ways,
// since a device refuses what does not convert: UTF-8 with a stray or missing continuation
// byte, an overlong form, an encoded surrogate or a code point past U+10FFFF, and UTF-16 with a
// surrogate that stands alone. The UTF-16 side is little-endian bytes, as the parcel lays out
// its items, which need not be aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace binder_host {

namespace utf16_detail {

constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr uint32_t kFirstLowSurrogate = 0xDC00;
constexpr uint32_t kLastSurrogate = 0xDFFF;
constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

// The word with every byte's top bit set: a word of UTF-8 with none of them set is ASCII.
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
// Words are read as the host's, which is little-endian as the parcel is: byte 0 is the low byte.

inline uint32_t unitAt(const uint8_t* text, size_t index) {
    return static_cast<uint32_t>(text[2 * index]) |
           (static_cast<uint32_t>(text[2 * index + 1]) << 8);
}

inline void storeUnit(uint8_t* out, uint32_t unit) {
    out[0] = static_cast<uint8_t>(unit);
    out[1] = static_cast<uint8_t>(unit >> 8);
}

// Loads of a fixed size, which compile to one instruction; the text's end is reached by a load
// that overlaps the one before, never by one that reads past it.
inline uint64_t load8(const uint8_t* in) {
    uint64_t word = 0;
    std::memcpy(&word, in, sizeof(word));
    return word;
}

inline uint64_t load4(const uint8_t* in) {
    uint32_t word = 0;
    std::memcpy(&word, in, sizeof(word));
    return word;
}

// Whether `size` bytes are all ASCII.
inline bool isAscii(const uint8_t* in, size_t size) {
    uint64_t bits = 0;
    if (size >= 8) {
        bits = load8(in + size - 8);
        for (size_t index = 0; index + 8 <= size; index += 8) bits |= load8(in + index);
    } else if (size >= 4) {
        bits = load4(in) | load4(in + size - 4);
    } else {
        for (size_t index = 0; index < size; ++index) bits |= in[index];
    }
    return (bits & kHighBits) == 0;
}

// The four low bytes of `word` each widened to a little-endian unit.
inline uint64_t widenFour(uint64_t word) {
    word &= 0xFFFFFFFFULL;
    word = (word | (word << 16)) & 0x0000FFFF0000FFFFULL;
    return (word | (word << 8)) & 0x00FF00FF00FF00FFULL;
}

// The low byte of each of four little-endian units in `word`, packed into four bytes.
inline uint32_t narrowFour(uint64_t word) {
    word &= 0x00FF00FF00FF00FFULL;
    word = (word | (word >> 8)) & 0x0000FFFF0000FFFFULL;
    return static_cast<uint32_t>(word | (word >> 16));
}

#if defined(__SSE2__)
inline void widenSixteen(const uint8_t* in, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(bytes, zero));
}

inline void widenEight(const uint8_t* in, uint8_t* out) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
}

inline void narrowSixteen(const uint8_t* in, char* out) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    // Every unit is below 0x80, so packing with saturation keeps it as it is.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
}

inline void narrowEight(const uint8_t* in, char* out) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
}
#else
inline void widenEight(const uint8_t* in, uint8_t* out) {
    const uint64_t low = widenFour(load4(in));
    const uint64_t high = widenFour(load4(in + 4));
    std::memcpy(out, &low, sizeof(low));
    std::memcpy(out + 8, &high, sizeof(high));
}

inline void widenSixteen(const uint8_t* in, uint8_t* out) {
    widenEight(in, out);
    widenEight(in + 8, out + 16);
}

inline void narrowEight(const uint8_t* in, char* out) {
    const uint32_t low = narrowFour(load8(in));
    const uint32_t high = narrowFour(load8(in + 8));
    std::memcpy(out, &low, sizeof(low));
    std::memcpy(out + 4, &high, sizeof(high));
}

inline void narrowSixteen(const uint8_t* in, char* out) {
    narrowEight(in, out);
    narrowEight(in + 16, out + 8);
}
#endif

// ASCII to UTF-16: the common case, which is a plain widening of each byte. The end is reached
// by a block that overlaps the one before, which writes the same units again.
inline void widenAscii(const uint8_t* in, size_t count, uint8_t* out) {
    if (count >= 16) {
        for (size_t index = 0; index + 16 <= count; index += 16) {
            widenSixteen(in + index, out + 2 * index);
        }
        if (count % 16 != 0) widenSixteen(in + count - 16, out + 2 * (count - 16));
    } else if (count >= 8) {
        widenEight(in, out);
        widenEight(in + count - 8, out + 2 * (count - 8));
    } else if (count >= 4) {
        const uint64_t first = widenFour(load4(in));
        const uint64_t last = widenFour(load4(in + count - 4));
        std::memcpy(out, &first, sizeof(first));
        std::memcpy(out + 2 * (count - 4), &last, sizeof(last));
    } else {
        for (size_t index = 0; index < count; ++index) {
            out[2 * index] = in[index];
            out[2 * index + 1] = 0;
        }
    }
}

// Widens `count` bytes to UTF-16 at `out` while checking that they are ASCII, in one pass over
// the text: true when they were. False as soon as a block holds a byte past ASCII, and then what
// lies at `out` means nothing. Most text is ASCII, and a second pass only to check it costs as
// much again as the widening for the short strings records are full of.
inline bool widenIfAscii(const uint8_t* in, size_t count, uint8_t* out) {
#if defined(__SSE2__)
    if (count >= 16) {
        const __m128i zero = _mm_setzero_si128();
        auto block = [&](size_t index) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + index));
            if (_mm_movemask_epi8(bytes) != 0) return false;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * index),
                             _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * index + 16),
                             _mm_unpackhi_epi8(bytes, zero));
            return true;
        };
        for (size_t index = 0; index + 16 <= count; index += 16) {
            if (!block(index)) return false;
        }
        return count % 16 == 0 || block(count - 16);
    }
    if (count >= 8) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + count - 8));
        if (_mm_movemask_epi8(_mm_or_si128(first, last)) != 0) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(first, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * (count - 8)),
                         _mm_unpacklo_epi8(last, zero));
        return true;
    }
#else
    if (count >= 8) {
        uint64_t bits = load8(in + count - 8);
        for (size_t index = 0; index + 8 <= count; index += 8) bits |= load8(in + index);
        if ((bits & kHighBits) != 0) return false;
        widenAscii(in, count, out);
        return true;
    }
#endif
    if (count >= 4) {
        const uint64_t first = load4(in);
        const uint64_t last = load4(in + count - 4);
        if (((first | last) & kHighBits) != 0) return false;
        const uint64_t firstUnits = widenFour(first);
        const uint64_t lastUnits = widenFour(last);
        std::memcpy(out, &firstUnits, sizeof(firstUnits));
        std::memcpy(out + 2 * (count - 4), &lastUnits, sizeof(lastUnits));
        return true;
    }
    if (count == 0) return true;
    // One to three bytes: the first, the middle and the last are all of them, with no branch
    // on which.
    const uint8_t first = in[0];
    const uint8_t middle = in[count / 2];
    const uint8_t last = in[count - 1];
    if (((first | middle | last) & 0x80u) != 0) return false;
    storeUnit(out, first);
    storeUnit(out + 2 * (count / 2), middle);
    storeUnit(out + 2 * (count - 1), last);
    return true;
}

// UTF-16 that is all ASCII to UTF-8: the low byte of each unit.
inline void narrowAscii(const uint8_t* in, size_t count, char* out) {
    if (count >= 16) {
        for (size_t index = 0; index + 16 <= count; index += 16) {
            narrowSixteen(in + 2 * index, out + index);
        }
        if (count % 16 != 0) narrowSixteen(in + 2 * (count - 16), out + count - 16);
    } else if (count >= 8) {
        narrowEight(in, out);
        narrowEight(in + 2 * (count - 8), out + count - 8);
    } else if (count >= 4) {
        const uint32_t first = narrowFour(load8(in));
        const uint32_t last = narrowFour(load8(in + 2 * (count - 4)));
        std::memcpy(out, &first, sizeof(first));
        std::memcpy(out + count - 4, &last, sizeof(last));
    } else if (count > 0) {
        // The first, the middle and the last unit are all of one to three.
        out[0] = static_cast<char>(in[0]);
        out[count / 2] = static_cast<char>(in[2 * (count / 2)]);
        out[count - 1] = static_cast<char>(in[2 * (count - 1)]);
    }
}

// Four UTF-16 units are ASCII when every high byte is 0 and no low byte has its top bit set.
constexpr uint64_t kNonAsciiUnitBits = 0xFF80FF80FF80FF80ULL;

// Whether `units` UTF-16 units are all ASCII.
inline bool isAsciiUtf16(const uint8_t* text, size_t units) {
#if defined(__SSE2__)
    if (units >= 8) {
        // Eight units a block, the last overlapping the one before.
        __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * (units - 8)));
        for (size_t index = 0; index + 8 <= units; index += 8) {
            bits = _mm_or_si128(
                bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * index)));
        }
        const __m128i nonAscii = _mm_set1_epi16(static_cast<int16_t>(0xFF80));
        return _mm_movemask_epi8(
                   _mm_cmpeq_epi8(_mm_and_si128(bits, nonAscii), _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    uint64_t bits = 0;
    if (units >= 4) {
        bits = load8(text + 2 * (units - 4));
        for (size_t index = 0; index + 4 <= units; index += 4) bits |= load8(text + 2 * index);
    } else if (units > 0) {
        // One to three units: the first, the middle and the last are all of them.
        bits = unitAt(text, 0) | unitAt(text, units / 2) | unitAt(text, units - 1);
    }
    return (bits & kNonAsciiUnitBits) == 0;
}

}  // namespace utf16_detail

// The number of UTF-16 code units of `size` bytes of UTF-8; false when they are not valid UTF-8.
// Equal to `size` exactly when the text is ASCII.
inline bool measureUtf8(const char* text, size_t size, size_t* units) {
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    if (utf16_detail::isAscii(in, size)) {
        *units = size;
        return true;
    }
    size_t index = 0;
    size_t count = 0;
    while (index < size) {
        uint64_t word = 0;
        if (size - index >= sizeof(word)) {
            std::memcpy(&word, in + index, sizeof(word));
            if ((word & utf16_detail::kHighBits) == 0) {
                index += sizeof(word);
                count += sizeof(word);
                continue;
            }
        }
        const uint8_t lead = in[index];
        if (lead < 0x80) {
            ++index;
            ++count;
            continue;
        }
        size_t continuations = 0;
        uint32_t codePoint = 0;
        uint32_t smallest = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
            codePoint = lead & 0x1Fu;
            smallest = 0x80;
        } else if ((lead & 0xF0u) == 0xE0u) {
            continuations = 2;
            codePoint = lead & 0x0Fu;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuations = 3;
            codePoint = lead & 0x07u;
            smallest = utf16_detail::kFirstSupplementary;
        } else {
            // A continuation byte with no lead, or a lead that only overlong or out-of-range
            // forms begin with.
            return false;
        }
        if (size - index - 1 < continuations) return false;
        for (size_t next = 1; next <= continuations; ++next) {
            const uint8_t byte = in[index + next];
            if ((byte & 0xC0u) != 0x80u) return false;
            codePoint = (codePoint << 6) | (byte & 0x3Fu);
        }
        if (codePoint < smallest || codePoint > utf16_detail::kLastCodePoint ||
            (codePoint >= utf16_detail::kFirstSurrogate &&
             codePoint <= utf16_detail::kLastSurrogate)) {
            return false;
        }
        index += continuations + 1;
        count += continuations == 3 ? 2 : 1;
    }
    *units = count;
    return true;
}

// Writes the UTF-16 of `size` bytes of ASCII at `out`, `size` units, checking the text as it
// goes; false for text that is not ASCII, which leaves `out` meaning nothing.
inline bool encodeAsciiUtf16(const char* text, size_t size, uint8_t* out) {
    return utf16_detail::widenIfAscii(reinterpret_cast<const uint8_t*>(text), size, out);
}

// Writes the UTF-16 of text that measureUtf8 accepted as `units` code units.
inline void encodeUtf16(const char* text, size_t size, size_t units, uint8_t* out) {
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    if (units == size) {
        utf16_detail::widenAscii(in, size, out);
        return;
    }
    size_t index = 0;
    while (index < size) {
        const uint8_t lead = in[index];
        if (lead < 0x80) {
            utf16_detail::storeUnit(out, lead);
            out += 2;
            ++index;
            continue;
        }
        uint32_t codePoint = 0;
        size_t continuations = 0;
        if (lead < 0xE0) {
            codePoint = lead & 0x1Fu;
            continuations = 1;
        } else if (lead < 0xF0) {
            codePoint = lead & 0x0Fu;
            continuations = 2;
        } else {
            codePoint = lead & 0x07u;
            continuations = 3;
        }
        for (size_t next = 1; next <= continuations; ++next) {
            codePoint = (codePoint << 6) | (in[index + next] & 0x3Fu);
        }
        index += continuations + 1;
        if (codePoint >= utf16_detail::kFirstSupplementary) {
            const uint32_t offset = codePoint - utf16_detail::kFirstSupplementary;
            utf16_detail::storeUnit(out, utf16_detail::kFirstSurrogate + (offset >> 10));
            utf16_detail::storeUnit(out + 2, utf16_detail::kFirstLowSurrogate + (offset & 0x3FFu));
            out += 4;
        } else {
            utf16_detail::storeUnit(out, codePoint);
            out += 2;
        }
    }
}

// The number of UTF-8 bytes of `units` UTF-16 code units; false when a surrogate stands alone.
// Equal to `units` exactly when the text is ASCII.
inline bool measureUtf16(const uint8_t* text, size_t units, size_t* bytes) {
    if (utf16_detail::isAsciiUtf16(text, units)) {
        *bytes = units;
        return true;
    }
    const uint64_t nonAscii = utf16_detail::kNonAsciiUnitBits;
    size_t index = 0;
    size_t count = 0;
    while (index < units) {
        uint64_t word = 0;
        if (units - index >= 4) {
            std::memcpy(&word, text + 2 * index, sizeof(word));
            if ((word & nonAscii) == 0) {
                index += 4;
                count += 4;
                continue;
            }
        }
        const uint32_t unit = utf16_detail::unitAt(text, index);
        if (unit < 0x80) {
            count += 1;
        } else if (unit < 0x800) {
            count += 2;
        } else if (unit < utf16_detail::kFirstSurrogate || unit > utf16_detail::kLastSurrogate) {
            count += 3;
        } else {
            // Only a high surrogate followed by a low one is a character.
            if (unit >= utf16_detail::kFirstLowSurrogate || index + 1 >= units) return false;
            const uint32_t low = utf16_detail::unitAt(text, index + 1);
            if (low < utf16_detail::kFirstLowSurrogate || low > utf16_detail::kLastSurrogate)
                return false;
            count += 4;
            ++index;
        }
        ++index;
    }
    *bytes = count;
    return true;
}

// Writes the UTF-8 of text that measureUtf16 accepted as `bytes` bytes.
inline void decodeUtf16(const uint8_t* text, size_t units, size_t bytes, char* out) {
    if (bytes == units) {
        utf16_detail::narrowAscii(text, units, out);
        return;
    }
    auto* to = reinterpret_cast<uint8_t*>(out);
    for (size_t index = 0; index < units; ++index) {
        uint32_t codePoint = utf16_detail::unitAt(text, index);
        if (codePoint >= utf16_detail::kFirstSurrogate &&
            codePoint <= utf16_detail::kLastSurrogate) {
            const uint32_t low = utf16_detail::unitAt(text, ++index);
            codePoint = utf16_detail::kFirstSupplementary +
                        ((codePoint - utf16_detail::kFirstSurrogate) << 10) +
                        (low - utf16_detail::kFirstLowSurrogate);
        }
        if (codePoint < 0x80) {
            *to++ = static_cast<uint8_t>(codePoint);
        } else if (codePoint < 0x800) {
            *to++ = static_cast<uint8_t>(0xC0u | (codePoint >> 6));
            *to++ = static_cast<uint8_t>(0x80u | (codePoint & 0x3Fu));
        } else if (codePoint < utf16_detail::kFirstSupplementary) {
            *to++ = static_cast<uint8_t>(0xE0u | (codePoint >> 12));
            *to++ = static_cast<uint8_t>(0x80u | ((codePoint >> 6) & 0x3Fu));
            *to++ = static_cast<uint8_t>(0x80u | (codePoint & 0x3Fu));
        } else {
            *to++ = static_cast<uint8_t>(0xF0u | (codePoint >> 18));
            *to++ = static_cast<uint8_t>(0x80u | ((codePoint >> 12) & 0x3Fu));
            *to++ = static_cast<uint8_t>(0x80u | ((codePoint >> 6) & 0x3Fu));
            *to++ = static_cast<uint8_t>(0x80u | (codePoint & 0x3Fu));
        }
    }
}

}  // namespace binder_host
