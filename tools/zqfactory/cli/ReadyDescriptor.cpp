#include "cli/ReadyDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace zqfactory {

bool holdReadyDescriptor(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

void tellReady(int fd, const std::string& serviceName) {
    if (fd < 0) return;
    const std::string line = serviceName + "\n";
    // A reader that went away is no reason to stop serving.
    (void)write(fd, line.data(), line.size());
    close(fd);
}

}  // namespace zqfactory
