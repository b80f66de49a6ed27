#include "support/Descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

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

namespace {

// Counts the open descriptors, the listing's own aside, that `matches` accepts.
size_t countDescriptors(const std::function<bool(int)>& matches) {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        // dirfd is the listing's own descriptor; it is skipped before `matches` sees it.
        if (fd != dirfd(directory) && matches(fd)) ++count;
    }
    closedir(directory);
    return count;
}

}  // namespace

size_t openDescriptorsOn(int fd) {
    struct stat target {};
    if (fstat(fd, &target) != 0) return 0;
    return countDescriptors([&](int each) {
        // Looked at through its name, not the descriptor itself: another thread may be
        // closing it meanwhile, which is no fault of either.
        struct stat info {};
        const std::string path = "/proc/self/fd/" + std::to_string(each);
        // Device and inode together identify a file. Both ends of a pipe share them, so a new pipe
        // held only by its two ends counts as 2.
        return stat(path.c_str(), &info) == 0 && info.st_dev == target.st_dev &&
               info.st_ino == target.st_ino;
    });
}

size_t keptDescriptorCount() {
    // Other threads own these descriptors and may close them meanwhile: each is looked at through
    // its name, and a socket through a copy of this process's own taking.
    const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    const size_t kept = countDescriptors([self](int each) {
        struct stat info {};
        const std::string path = "/proc/self/fd/" + std::to_string(each);
        if (each == self || stat(path.c_str(), &info) != 0) return false;
        if (!S_ISSOCK(info.st_mode)) return true;
        const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, self, each, 0));
        // Without pidfds (an older kernel) every socket counts.
        if (copy < 0) return self < 0;
        pollfd socket{copy, POLLRDHUP, 0};
        const bool hungUp = poll(&socket, 1, 0) == 1 && (socket.revents & (POLLRDHUP | POLLHUP));
        close(copy);
        return !hungUp;
    });
    if (self >= 0) close(self);
    return kept;
}

size_t openDescriptorsNamed(const std::string& prefix) {
    return countDescriptors([&](int each) {
        char link[256] = {};
        const std::string path = "/proc/self/fd/" + std::to_string(each);
        const ssize_t length = readlink(path.c_str(), link, sizeof(link) - 1);
        // readlink adds no terminator, so its length bounds the string. A link cut at 255
        // characters still has its start, where the prefix is compared.
        return length > 0 && std::string(link, static_cast<size_t>(length)).rfind(prefix, 0) == 0;
    });
}

Pipe makePipe() {
    int ends[2] = {-1, -1};
    // On failure both ends of the result hold no descriptor.
    if (pipe2(ends, O_CLOEXEC) != 0) return Pipe{};
    return Pipe{::ndk::ScopedFileDescriptor(ends[0]), ::ndk::ScopedFileDescriptor(ends[1])};
}

// The pipe must be empty beforehand, as earlier bytes would be read first and fail the comparison.
// A successful probe leaves it empty again.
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
    // The sign is tested first because -1, the result for a descriptor that is not open, has every
    // bit set.
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

}  // namespace zq_test
