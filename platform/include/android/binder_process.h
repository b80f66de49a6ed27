// The process's binder threads, which serve the transactions that reach its binders.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The most threads that serve transactions at once (32 unless set); false when more are
// already running.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
// Starts the first binder thread; more start as transactions arrive, up to the maximum.
void ABinderProcess_startThreadPool(void);
// The calling thread serves transactions too, and never returns.
void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}
#endif
