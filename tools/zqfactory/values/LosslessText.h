// Bytes and text written so that a reader gets back exactly the bytes the service sent.
//
// A string on the interface is always valid UTF-8, as a device refuses any other, so it is a
// JSON string (embedded zero bytes included, as \u0000). Byte arrays are always hex strings, two
// lower-case digits a byte.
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
// What a device says of a string that is not valid UTF-8, for the messages that refuse one.
constexpr const char* kNotUtf8 = "is not valid UTF-8, and a device refuses a string that is not";
// A JSON string. Text from the interface always is UTF-8; anything else (never a value a call
// carries) is shown as readable() shows it.
Json stringJson(const std::string& text);
// A JSON string; false with the reason for anything else.
bool stringFromJson(const Json& value, std::string* text, std::string* error);

// For people: a quoted string when it is UTF-8, else its bytes in hex; never raw bytes that
// could upset a terminal. Messages that quote what a user typed use it, so they stay UTF-8.
std::string readable(const std::string& text);

}  // namespace zqfactory
