// The properties a fuzz target asserts. A violated one stops the process at once with the
// reason on stderr, so libFuzzer keeps the input and the replay test fails on it.
#pragma once

#include <cstdio>
#include <string>

#include <android/binder_status.h>

namespace zq_fuzz {

[[noreturn]] inline void failCheck(const char* condition, const char* file, int line,
                                   const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, detail.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

// How a read may refuse bytes it cannot take: short, malformed, a null where none may be, or a
// length accepted whose storage could not be had.
inline bool isReadRefusal(binder_status_t status) {
    switch (status) {
        case STATUS_NOT_ENOUGH_DATA:
        case STATUS_BAD_VALUE:
        case STATUS_UNEXPECTED_NULL:
        case STATUS_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

}  // namespace zq_fuzz

// The detail is only built when the check fails, so it may be as costly as it likes.
#define FUZZ_CHECK(condition, detail)                                                     \
    do {                                                                                  \
        if (!(condition)) ::zq_fuzz::failCheck(#condition, __FILE__, __LINE__, (detail)); \
    } while (0)
