// Host only: what a binder has been marked with, for tests of code that marks its binders.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// The least scheduling recorded by AIBinder_setMinSchedulerPolicy: false for null, else true
// with the policy and priority (SCHED_NORMAL and 0 when none was set).
bool AIBinder_Host_getMinSchedulerPolicy(const AIBinder* binder, int* policy, int* priority);

// Whether AIBinder_setInheritRt turned real-time inheritance on; false for null.
bool AIBinder_Host_getInheritRt(const AIBinder* binder);

// Whether the binder was forced down to local stability, which keeps it in this process.
bool AIBinder_Host_isLocalStability(const AIBinder* binder);

#ifdef __cplusplus
}
#endif
