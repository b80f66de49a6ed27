// The process's binder threads. Transactions from other processes run on them, and their number
// is the number of such transactions served at once, counted as a device counts them: once the
// pool is started, the thread the start makes plus up to the pool's maximum more, and the
// threads that joined it. A process that has neither started nor joined a pool queues
// them until it does. Transactions through an in-process remote run on threads of their own,
// started as needed, never on the thread that handed them over.
#pragma once

#include <cstdint>

#include "process/BinderJob.h"

namespace binder_host {

// Queues the job for a binder thread; it runs once one of the process's binder threads is free,
// after the jobs queued before it. False, with the job not taken, when the pool is started but
// has no thread and none can be started.
[[nodiscard]] bool runOnBinderThread(BinderJob* job);

// Takes one of the binder threads for a transaction the calling thread serves itself, when one
// is free and no queued job waits for it. Given back with releaseBinderThread.
[[nodiscard]] bool claimBinderThread();
void releaseBinderThread();

// Runs a job of an in-process remote: a thread is started whenever none is idle, so that a
// transaction that makes another one while it is served does not starve.
[[nodiscard]] bool runInProcess(BinderJob* job);

// A device's default maximum: with the thread the start makes, 16 transactions at once.
constexpr uint32_t kDefaultMaxBinderThreads = 15;

bool setMaxBinderThreads(uint32_t count);
void startBinderThreads();
bool binderThreadsStarted();
// The calling thread serves jobs too, for ever.
[[noreturn]] void joinBinderThreads();

}  // namespace binder_host
