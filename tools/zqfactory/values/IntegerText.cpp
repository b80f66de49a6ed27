#include "values/IntegerText.h"

#include <limits>

#include "values/LosslessText.h"

namespace zqfactory {

bool parseInteger(const std::string& text, int64_t min, int64_t max, const std::string& kind,
                  int64_t* value, std::string* error) {
    const std::string shown = readable(text);
    auto refuse = [&](const std::string& why) {
        *error = shown + " is not " + kind + ": " + why;
        return false;
    };
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const bool negative = !hex && !text.empty() && text[0] == '-';
    const std::string digits = hex ? text.substr(2) : negative ? text.substr(1) : text;
    if (digits.empty()) return refuse("write decimal digits (optional '-') or 0x and hex digits");
    const unsigned base = hex ? 16 : 10;
    // Magnitudes are gathered unsigned, so that the int64 minimum is representable.
    uint64_t magnitude = 0;
    for (char c : digits) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return refuse(hex ? "0x must be followed by hex digits only"
                              : "write decimal digits (optional '-') or 0x and hex digits");
        }
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) {
            return refuse("out of range");
        }
        magnitude = magnitude * base + digit;
    }
    if (!hex && digits.size() > 1 && digits[0] == '0') {
        return refuse("a leading zero is not allowed (it would read as octal elsewhere); write " +
                      std::to_string(magnitude) + " for decimal or 0x... for hex");
    }
    const uint64_t limit =
        negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
    if (magnitude > limit) {
        return refuse("out of range " + std::to_string(min) + " to " + std::to_string(max));
    }
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace zqfactory
