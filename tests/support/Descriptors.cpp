#include "support/Descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace zq_test {

size_t openDescriptorCount() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    // The directory's own descriptor was open while it was listed.
    return count - 1;
}

Pipe makePipe() {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) return Pipe{};
    return Pipe{::ndk::ScopedFileDescriptor(ends[0]), ::ndk::ScopedFileDescriptor(ends[1])};
}

bool reachesPipe(int fd, const Pipe& pipe) {
    static const char kProbe[] = "probe";
    if (write(fd, kProbe, sizeof(kProbe)) != static_cast<ssize_t>(sizeof(kProbe))) return false;
    char received[sizeof(kProbe)] = {};
    return read(pipe.readEnd.get(), received, sizeof(received)) ==
               static_cast<ssize_t>(sizeof(received)) &&
           std::memcmp(received, kProbe, sizeof(kProbe)) == 0;
}

bool closesOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

}  // namespace zq_test
