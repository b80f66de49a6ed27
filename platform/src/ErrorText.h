// The text of an errno value for a message. std::strerror may hand every thread one buffer.
#pragma once

#include <cstring>
#include <string>

namespace binder_host {

inline std::string errorText(int error) {
    char buffer[256];
    // The GNU form: the text, in `buffer` or in storage of the C library's own.
    return strerror_r(error, buffer, sizeof(buffer));
}

}  // namespace binder_host
