/*
 * Finds a helper program by reading the /proc/self/exe link and swapping everything after its last
 * slash for the name.
 */
#include "SiblingProgram.h"

#include <unistd.h>

#include <climits>

namespace zq_bench {

std::string besideThisExecutable(const char* name) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return name;
    const std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace zq_bench
