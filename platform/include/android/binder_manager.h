// Publishing services under a name and finding them from other processes.
//
// Each name is a Unix-domain socket in one owner-only runtime folder:
// $BINDER_HOST_RUNTIME_DIR, else $XDG_RUNTIME_DIR/binder-host, else /tmp/binder-host-<uid>.
// A name is what a device's service manager takes (1 to 127 letters, digits and ._-/, and ':'
// and '@'); the socket's file name is a hash of it, so any name works in a folder of any
// length, and the lock file beside the socket holds the name (binder_host/service_names.h
// lists them). A process that exits normally (exit or quick_exit) removes its sockets.
// One transaction's request or reply carries at most 1 MiB.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Publishes the binder under the name, for the life of the process. EX_ILLEGAL_ARGUMENT for a
// null binder or a name a device would not take (see above),
// EX_ILLEGAL_STATE when a live service already has the name, EX_SECURITY when the folder is
// not safe to use. A socket left behind by a dead service is replaced.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// One strong reference to the published binder, or null when nothing serves the name.
AIBinder* AServiceManager_checkService(const char* instance);
// Like checkService, but waits until the service appears.
AIBinder* AServiceManager_waitForService(const char* instance);
// Like checkService, but waits up to five seconds.
AIBinder* AServiceManager_getService(const char* instance);

#ifdef __cplusplus
}
#endif
