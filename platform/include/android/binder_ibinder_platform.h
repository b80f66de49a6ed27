// What a service may ask of the transactions its binders receive: the caller's security
// context, and the scheduling they run with. Each must be set before the binder is first sent
// to another process; a change after that is refused and logged, as the driver has already
// been told.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whether transactions on the binder learn their caller's security context
// (AIBinder_getCallingSid). Off by default.
void AIBinder_setRequestingSid(AIBinder* binder, bool requestingSid);

// The security context of the process whose transaction this thread serves, as its kernel
// security module names it (/proc/PID/attr/current), valid until the transaction ends; null
// outside a transaction from another process, for a binder that did not ask for it with
// AIBinder_setRequestingSid, for a oneway transaction (which has no caller pid) and when the
// host has no security module that names it.
const char* AIBinder_getCallingSid(void);

// The least scheduling transactions on the binder run with: `policy` SCHED_NORMAL with a nice
// value of -20 to 19 as `priority`, or SCHED_FIFO or SCHED_RR with a priority of 1 to 99. Any
// other pair is refused and logged, and the binder keeps what it had. The host records it
// (binder_host/binder_marks.h) but runs every transaction with the thread's own scheduling.
void AIBinder_setMinSchedulerPolicy(AIBinder* binder, int policy, int priority);

// Whether transactions on the binder run with the real-time priority of a caller that has one.
// Recorded as above; the host does not change the serving thread's priority.
void AIBinder_setInheritRt(AIBinder* binder, bool inheritRt);

#ifdef __cplusplus
}
#endif
