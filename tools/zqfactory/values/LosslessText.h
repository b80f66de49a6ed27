// Bytes and text written so that a reader gets back exactly the bytes the service sent.
//
// JSON carries only valid UTF-8, so a string that is valid UTF-8 (embedded zero bytes included,
// as \u0000) is a JSON string, and any other string is the object {"hex": "..."} of its bytes.
// Byte arrays are always hex strings, two lower-case digits a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "values/Json.h"

namespace zqfactory {

std::string hexOf(const void* bytes, size_t size);
// Two hex digits (either case) a byte; false for anything else.
bool parseHex(const std::string& text, std::vector<uint8_t>* bytes);

bool isUtf8(const std::string& text);
Json stringJson(const std::string& text);
// A JSON string, or {"hex": "..."}; false with the reason for anything else.
bool stringFromJson(const Json& value, std::string* text, std::string* error);

// For people: a quoted string when it is UTF-8, else its bytes in hex; never raw bytes that
// could upset a terminal. Messages that quote what a user typed use it, so they stay UTF-8.
std::string readable(const std::string& text);

}  // namespace zqfactory
