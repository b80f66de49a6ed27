// Host only: the names published in the runtime folder, and the socket that serves each. A
// device's service manager lists its services; here each service's lock file beside its socket
// holds its name, and the socket's file name is a hash of the name, so that a name of any
// length fits a runtime folder of any length.
#pragma once

#include <stddef.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Calls `onName` once for each name that has a socket in the runtime folder, in no particular
// order; a socket left by a service that died is among them until a service of that name
// replaces it. Returns STATUS_OK, or the runtime folder's refusal (logged as a lookup's is).
binder_status_t AServiceManager_Host_forEachPublished(void* context,
                                                      void (*onName)(const char* instance,
                                                                     void* context));

// Writes the path of the socket that serves (or would serve) `instance`, with its closing zero,
// to `path`. STATUS_BAD_VALUE for a name a device would not take or a `size` too small for the
// path, the runtime folder's refusal otherwise (both logged).
binder_status_t AServiceManager_Host_getSocketPath(const char* instance, char* path, size_t size);

#ifdef __cplusplus
}
#endif
