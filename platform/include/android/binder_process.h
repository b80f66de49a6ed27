// The process's binder threads, which serve the transactions that reach its binders.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The most threads the pool starts besides the one ABinderProcess_startThreadPool makes (15
// unless set, so 16 transactions at once); threads that joined come on top. False when more
// are already running.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
// Starts the first binder thread; more start as transactions arrive, up to the maximum.
void ABinderProcess_startThreadPool(void);
// Whether ABinderProcess_startThreadPool has run.
bool ABinderProcess_isThreadPoolStarted(void);
// The calling thread serves transactions too, and never returns.
void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}
#endif
