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
// Like checkService, but waits until the service appears. A declared instance with a command
// (see below) that is not running is started first.
AIBinder* AServiceManager_waitForService(const char* instance);
// Like checkService, but waits up to five seconds, and starts a declared instance as
// waitForService does.
AIBinder* AServiceManager_getService(const char* instance);

// Flags of AServiceManager_addServiceWithFlags. The host has no isolated processes and no dump
// priorities, so they change nothing here.
enum AServiceManager_AddServiceFlag : uint32_t {
    ADD_SERVICE_ALLOW_ISOLATED = 1 << 0,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_CRITICAL = 1 << 1,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_HIGH = 1 << 2,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_NORMAL = 1 << 3,
    ADD_SERVICE_DUMP_FLAG_PRIORITY_DEFAULT = 1 << 4,
};

// AServiceManager_addService, with flags.
binder_exception_t AServiceManager_addServiceWithFlags(AIBinder* binder, const char* instance,
                                                       const AServiceManager_AddServiceFlag flag);

// Declared services. A device declares its services in manifests; the host reads them from a
// folder of small files, $BINDER_HOST_DECLARED_SERVICES if set, else "declared" in the runtime
// folder. Each regular file whose name ends in ".service" declares one instance in lines of a
// key and a value:
//   interface vendor.example.IThing
//   instance default
//   command /usr/bin/thing-service --name vendor.example.IThing/default
//   apex com.example.thing
//   passthrough /usr/lib/thing/vendor.example.IThing.default.so
// "interface" and "instance" are required and name the service "<interface>/<instance>";
// "command", an absolute path and its arguments split at spaces (no shell), starts the service
// when a client waits for it and it is not running (registerLazyService); "apex" names the APEX
// module that updates it; "passthrough", an absolute path, is the library of a passthrough HAL
// of that interface and instance (openDeclaredPassthroughHal). Lines starting with
// '#' are comments. Since the files name commands to run, the folder and each file must be
// yours and writable by no one else; anything else is refused with a message on standard
// error, and declares nothing.

// Whether the instance ("<interface>/<instance>") is declared.
bool AServiceManager_isDeclared(const char* instance);

// Calls `callback` with each declared instance of `interface` (the part after the '/'), in
// name order.
void AServiceManager_forEachDeclaredInstance(const char* interface, void* context,
                                             void (*callback)(const char* instance, void* context));

// Whether the service ("<interface>/<instance>") is declared updatable through an APEX module
// ("apex" in its declaration).
bool AServiceManager_isUpdatableViaApex(const char* instance);

// Calls `callback` with the APEX module that updates the service, when its declaration names
// one; not at all otherwise.
void AServiceManager_getUpdatableApexName(const char* instance, void* context,
                                          void (*callback)(const char* apexName, void* context));

// Opens the passthrough HAL declared for the interface and instance ("passthrough" in its
// declaration) with dlopen and `flag`: the handle, or null when none is declared or it cannot
// be opened (said on standard error).
void* AServiceManager_openDeclaredPassthroughHal(const char* interface, const char* instance,
                                                 int flag);

// Publishes the binder under the name as a lazy service: the process exits (with status 0) once
// none of its lazy services has had a client for BINDER_HOST_LAZY_EXIT_MILLISECONDS (default
// 5000), and a client that waits for a declared instance with a "command" starts it again. All
// services of such a process should be registered this way. STATUS_OK, or a status for the
// refusals of AServiceManager_addService.
binder_status_t AServiceManager_registerLazyService(AIBinder* binder, const char* instance);

// While `persist` is true, lazy services without clients keep their process running.
void AServiceManager_forceLazyServicesPersist(bool persist);

// Called with true when the lazy services of this process gain their first client, and with
// false when the last one goes. The callback returns true to keep the process running; with
// false it exits as it would without a callback.
void AServiceManager_setActiveServicesCallback(bool (*callback)(bool hasClients, void* context),
                                               void* context);

// Withdraws the lazy services of this process from the names they serve, unless one has a
// client: true when they were withdrawn, false (and they stay) otherwise.
bool AServiceManager_tryUnregister(void);

// Serves the names again that AServiceManager_tryUnregister withdrew.
void AServiceManager_reRegister(void);

struct AServiceManager_NotificationRegistration;
typedef struct AServiceManager_NotificationRegistration AServiceManager_NotificationRegistration;

// Called on a thread of the platform each time a service is registered under the name, with its
// binder, which the callback borrows (AIBinder_incStrong to keep it).
typedef void (*AServiceManager_onRegister)(const char* instance, AIBinder* registered,
                                           void* cookie);

// Calls `onRegister` each time a service is registered under the name, from any process of this
// user, and at once when one already is. Null for a name that is not a plain identifier or when
// the runtime folder cannot be watched; the registration lasts until
// AServiceManager_NotificationRegistration_delete, after which no callback runs.
AServiceManager_NotificationRegistration* AServiceManager_registerForServiceNotifications(
    const char* instance, AServiceManager_onRegister onRegister, void* cookie);

// Ends the registration, waiting for a callback under way; null is ignored. Not from within its
// own callback.
void AServiceManager_NotificationRegistration_delete(
    AServiceManager_NotificationRegistration* notification);

#ifdef __cplusplus
}
#endif
