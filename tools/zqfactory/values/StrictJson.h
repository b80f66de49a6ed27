// Reading JSON that a user or a script wrote, refusing what a lenient reader would guess at.
#pragma once

#include <string>

#include "values/Json.h"

namespace zqfactory {

// One complete RFC 8259 document. Refuses, with the place in the message: syntax errors,
// invalid UTF-8, and an object naming a key twice (a reader that kept the last value would
// silently drop the first).
bool parseStrictJson(const std::string& text, Json* value, std::string* error);

// "an int32", "a string", ... for messages about a value of the wrong kind.
std::string jsonKindName(const Json& value);

}  // namespace zqfactory
