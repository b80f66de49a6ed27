// Host only: the size of the buffer that the transactions a process receives share.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The requests this process has received from other processes and not yet answered (oneway
// ones until their handler returns) share `bytes`, oneway ones half of it; a request that does
// not fit fails in its sender with STATUS_FAILED_TRANSACTION. Each counts as its data rounded
// up to 8 bytes plus 8 per binder or descriptor, oneway ones 96 bytes more. By default 1 MiB,
// or $BINDER_HOST_TRANSACTION_BUFFER_BYTES when set; 0 restores that default. Requests already
// received keep their place.
void ABinderProcess_Host_setTransactionBufferBytes(size_t bytes);

// The buffer's size, and what the requests in flight take of it now.
size_t ABinderProcess_Host_getTransactionBufferBytes(void);
size_t ABinderProcess_Host_getTransactionBufferBytesInUse(void);

#ifdef __cplusplus
}
#endif
