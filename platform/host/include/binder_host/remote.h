// Host only: a binder that behaves as if its object lived in another process.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns one strong reference to a remote handle for `local` (null for null): AIBinder_isRemote
// is true, it has no user data, and its class is learnt from the target's descriptor. Each
// transaction is carried as bytes, the request copied out and the reply copied back, and runs on
// a binder thread of the platform, never on the calling thread; oneway transactions to one object
// run one at a time in the order sent, within the same bound as from another process. The handle
// keeps `local` alive.
AIBinder* AIBinder_Host_newRemote(AIBinder* local);

#ifdef __cplusplus
}
#endif
