// Integers as station scripts write them: decimal with an optional '-', or 0x hex. Nothing
// else, so that "010" cannot silently mean 8 and " 8" or "+8" are not guessed at.
#pragma once

#include <cstdint>
#include <string>

namespace zqfactory {

// Within [min, max]; false with the reason (naming `kind`) otherwise.
bool parseInteger(const std::string& text, int64_t min, int64_t max, const std::string& kind,
                  int64_t* value, std::string* error);

}  // namespace zqfactory
