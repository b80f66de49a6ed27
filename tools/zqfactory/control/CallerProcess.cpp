/*
 * Opens a pidfd for the caller when built and closes it when destroyed, noting from ESRCH that the
 * process was already gone.
 */
#include "control/CallerProcess.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zqfactory {

CallerProcess::CallerProcess(pid_t pid) {
    if (pid <= 0 || pid == getpid()) return;
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        mFd = static_cast<int>(fd);
    } else {
        // Another error leaves both members at their defaults: the process is neither watched nor
        // taken as ended.
        mEndedBefore = errno == ESRCH;
    }
#endif
}

CallerProcess::~CallerProcess() {
    if (mFd >= 0) close(mFd);
}

}  // namespace zqfactory
