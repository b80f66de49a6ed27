// The process of a caller the service waits for: a call held by a rule, or a dump or shell
// command whose descriptors are slow. A caller that has gone will never take the answer, so
// the wait for it ends.
#pragma once

#include <sys/types.h>

namespace zqfactory {

class CallerProcess {
public:
    // `pid` as AIBinder_getCallingPid gives it; this process itself, or 0, is never watched.
    explicit CallerProcess(pid_t pid);
    ~CallerProcess();
    CallerProcess(const CallerProcess&) = delete;
    CallerProcess& operator=(const CallerProcess&) = delete;

    // A descriptor that becomes readable (POLLIN) once the process has ended; -1 when it
    // cannot be watched (gone already, or a kernel without pidfd_open).
    int endedFd() const { return mFd; }
    // True when the process had ended already when it was asked for.
    bool endedBefore() const { return mEndedBefore; }

private:
    int mFd = -1;
    bool mEndedBefore = false;
};

}  // namespace zqfactory
