// Reading and writing the descriptors a caller lends the service: the output of a dump, and the
// input, output and error of a shell command. They run on the binder thread that serves the
// call, so none may hold it for long: each stops at a deadline, once the caller's process has
// ended, or at once when the descriptor is closed at the other end. A descriptor that is ready
// costs nothing more; one that must be waited for takes one of kMaxWaiting places, and with
// none free the read or write stops at once, so that slow callers keep no more than those few
// binder threads from the calls the service serves.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace zqfactory {

struct CallerDescriptors {
    static constexpr std::chrono::seconds kDeadline{30};
    static constexpr size_t kMaxWaiting = 4;

    // Writes all of `text` to `fd`; false with the reason when it stopped first.
    static bool write(int fd, const std::string& text, pid_t caller, std::string* why);
    // Reads `fd` to its end into `text`, at most `limit` bytes; false with the reason when it
    // stopped first or the input is longer.
    static bool read(int fd, size_t limit, pid_t caller, std::string* text, std::string* why);
    // Reads and writes waiting for their caller now.
    static size_t waiting();
};

}  // namespace zqfactory
