// Whether another thread of this process has come to a stop: asleep in the kernel, on a lock, a
// wait or a read. A test that must know a thread is held somewhere, and not still on its way
// there, waits for this instead of sleeping a while.
#pragma once

#include <sys/types.h>

namespace zq_test {

// The calling thread's id, as the kernel knows it.
pid_t currentThreadId();

// True once the thread is asleep or has ended; false if it was still running after ten seconds.
bool waitUntilAsleep(pid_t thread);

}  // namespace zq_test
