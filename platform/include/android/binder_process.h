// The process's binder threads, which serve the transactions that reach its binders.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// The most threads the pool starts besides the one ABinderProcess_startThreadPool makes (15
// unless set, so 16 transactions at once); threads that joined come on top. It limits only the
// threads started from now on. False when more are already running.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
// Starts the first binder thread; more start as transactions arrive, up to the maximum.
void ABinderProcess_startThreadPool(void);
// Whether ABinderProcess_startThreadPool has run.
bool ABinderProcess_isThreadPoolStarted(void);
// The calling thread serves transactions too, and never returns.
void ABinderProcess_joinThreadPool(void);

// For a process that waits on descriptors of its own in one thread instead of keeping binder
// threads: `*fd` becomes a descriptor that turns readable whenever there is binder work for
// this process (a transaction, a death to tell). STATUS_OK, or the failure when none can be had.
binder_status_t ABinderProcess_setupPolling(int* fd);
// Handles all the binder work there is now, on the calling thread, and returns: to be called
// whenever the descriptor of ABinderProcess_setupPolling is readable.
binder_status_t ABinderProcess_handlePolledCommands(void);

#ifdef __cplusplus
}
#endif
