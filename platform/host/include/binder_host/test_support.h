// Host only: fault injection and counters for tests. Not part of the device platform.
#pragma once

#include <stdint.h>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes that would make the parcel's data exceed `bytes` fail with STATUS_NO_MEMORY and write
// nothing. -1 removes the limit.
void AParcel_Host_setWriteLimit(AParcel* parcel, int32_t bytes);

// Request parcels that AIBinder_prepareTransaction makes for this binder accept `bytes` bytes
// after the interface token; later writes fail with STATUS_NO_MEMORY. -1 removes the limit.
void AIBinder_Host_setRequestWriteLimit(AIBinder* binder, int32_t bytes);

// While set to a non-zero code, AIBinder_prepareTransaction on this binder returns it.
void AIBinder_Host_setPrepareFailure(AIBinder* binder, binder_status_t status);

// While set to a non-zero code, AIBinder_transact on this binder returns it without delivering
// the request (the request is still taken over and released).
void AIBinder_Host_setTransactFailure(AIBinder* binder, binder_status_t status);

// Transactions delivered through this binder so far.
int64_t AIBinder_Host_getTransactionCount(const AIBinder* binder);

// The code and flags of the last transaction delivered through this binder; false when none was.
bool AIBinder_Host_getLastTransaction(const AIBinder* binder, transaction_code_t* code,
                                      binder_flags_t* flags);

// The bytes of oneway transactions queued for this binder of this process (not a remote handle
// for it), the running one included: each counts as its data plus 512 bytes.
int64_t AIBinder_Host_getPendingOnewayBytes(const AIBinder* binder);

// Whether AIBinder_markVintfStability was called for this binder.
bool AIBinder_Host_isVintfStable(const AIBinder* binder);

// Platform objects alive in this process, for leak checks.
typedef struct AHost_LiveCounts {
    int64_t parcels;
    int64_t binders;
    int64_t weakBinders;
    int64_t statuses;
    // Connections to other processes, until each is wholly destroyed.
    int64_t connections;
} AHost_LiveCounts;

AHost_LiveCounts AHost_getLiveCounts(void);

// Times a binder thread has woken from the poll of the process's connections so far, whatever
// woke it: a frame, the peer's end, work queued for binder threads.
uint64_t AHost_getPollWakeups(void);

// The next `count` threads the platform would start (binder threads of the pool, a thread that
// flushes a connection) fail to start, as in a process that has no threads left; 0 ends it.
void AHost_setThreadStartFailures(int32_t count);

#ifdef __cplusplus
}
#endif
