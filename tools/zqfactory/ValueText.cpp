/*
 * Text helpers for values on the command line: JSON quoting, bytes to and from hex digits, and
 * splitting a field=value list. They work byte by byte and do not check for UTF-8.
 */
#include "ValueText.h"

namespace zqfactory {

std::string jsonQuote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string hexOf(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xf];
    }
    return out;
}

bool parseHex(const std::string& text, std::vector<uint8_t>* bytes) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

bool splitPairs(const std::string& text, std::vector<std::pair<std::string, std::string>>* pairs,
                std::string* error) {
    // A backslash makes the next character literal, so a\=... aside, x=1\,2,y=3 gives the parts
    // "x=1,2" and "y=3". A lone backslash at the end is kept.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text[++i];
        } else if (text[i] == ',') {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    // Without this, empty text would be refused as one empty part.
    if (text.empty()) return true;
    for (const std::string& part : parts) {
        const size_t equals = part.find('=');
        // The first equals sign splits the part: a=b=c is the field a with the value "b=c", and a=
        // has an empty value.
        if (equals == std::string::npos || equals == 0) {
            *error = "'" + part + "' is not field=value";
            return false;
        }
        pairs->emplace_back(part.substr(0, equals), part.substr(equals + 1));
    }
    return true;
}

}  // namespace zqfactory
