#include "values/LosslessText.h"

#include "values/StrictJson.h"

namespace zqfactory {

std::string hexOf(const void* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    const auto* data = static_cast<const uint8_t*>(bytes);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xf];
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
    std::vector<uint8_t> parsed;
    parsed.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        parsed.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    *bytes = std::move(parsed);
    return true;
}

bool isUtf8(const std::string& text) {
    // The JSON library's strict writer is the UTF-8 check: it refuses overlong forms,
    // surrogates and code points past U+10FFFF, as a strict reader would.
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

Json stringJson(const std::string& text) {
    if (isUtf8(text)) return text;
    return readable(text);
}

bool stringFromJson(const Json& value, std::string* text, std::string* error) {
    // A JSON string is valid UTF-8 once parsed: the parser refuses anything else.
    if (value.is_string()) {
        *text = value.get<std::string>();
        return true;
    }
    if (value.is_object() && value.contains("hex")) {
        *error =
            "expected a string, not {\"hex\": ...}: hex is for bytes, and text that is not "
            "valid UTF-8 cannot be a string, as a device refuses it";
        return false;
    }
    *error = "expected a string, not " + jsonKindName(value);
    return false;
}

std::string readable(const std::string& text) {
    if (isUtf8(text)) return Json(text).dump();
    return "(not UTF-8) hex " + hexOf(text.data(), text.size());
}

}  // namespace zqfactory
