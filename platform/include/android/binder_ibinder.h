// Binders, binder classes and transactions of the host binder platform.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum {
    FIRST_CALL_TRANSACTION = 0x00000001,
    LAST_CALL_TRANSACTION = 0x00ffffff,
};

enum {
    // The caller does not wait; there is no reply.
    FLAG_ONEWAY = 0x01,
    // The platform zeroes the buffers of the transaction once it is done.
    FLAG_CLEAR_BUF = 0x20,
    // Marks a transaction of a vendor interface.
    FLAG_PRIVATE_VENDOR = 0x10000000,
};

struct AIBinder_Class;
typedef struct AIBinder_Class AIBinder_Class;

struct AIBinder_Weak;
typedef struct AIBinder_Weak AIBinder_Weak;

// The create callback turns the argument of AIBinder_new into the binder's user data; the
// destroy callback receives that user data once the last strong reference has gone.
typedef void* (*AIBinder_Class_onCreate)(void* args);
typedef void (*AIBinder_Class_onDestroy)(void* userData);
// Receives the request positioned after the interface token.
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code,
                                                     const AParcel* in, AParcel* out);
typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args,
                                           uint32_t numArgs);
typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder* binder, int in, int out, int err,
                                                       const char** argv, uint32_t argc);

// Null when any argument is null. Classes live until the process ends.
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact);
void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump);
void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand);
const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz);
// Requests for binders of this class carry no interface token, and incoming ones are not
// checked for one: for talking to code that never writes it. Call it before the first binder
// of the class is made. Null is ignored.
void AIBinder_Class_disableInterfaceTokenHeader(AIBinder_Class* clazz);
// Names the class's methods for readers of traces and logs: entry i names code
// FIRST_CALL_TRANSACTION + i. The array and its strings are not copied and must live as long as
// the class.
void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class* clazz,
                                                        const char** transactionCodeToFunctionMap,
                                                        size_t length);
// The name given for the code, or null when none was.
const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz, transaction_code_t code);

// A local binder holding one strong reference for the caller; null for a null class.
AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args);

bool AIBinder_isRemote(const AIBinder* binder);
bool AIBinder_isAlive(const AIBinder* binder);
binder_status_t AIBinder_ping(AIBinder* binder);
binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs);

// Null is ignored.
void AIBinder_incStrong(AIBinder* binder);
void AIBinder_decStrong(AIBinder* binder);
int32_t AIBinder_debugGetRefCount(AIBinder* binder);

// A total order of binders, null first. Two binders for the same object (in this process or
// another) are not less than each other; it agrees with AIBinder_Weak_lt.
bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs);

// An extension is a second binder a local binder carries, found from any of its handles; it
// lets an interface grow without changing it. Set it before the binder is handed out.
// STATUS_UNEXPECTED_NULL for a null argument, STATUS_INVALID_OPERATION for a remote binder.
binder_status_t AIBinder_setExtension(AIBinder* binder, AIBinder* ext);
// On success *outExt holds a new strong reference to the extension, or null when there is none.
// For a remote binder this is a transaction.
binder_status_t AIBinder_getExtension(AIBinder* binder, AIBinder** outExt);

// True when the binder is, or can serve as, a binder of the class's descriptor.
bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz);
const AIBinder_Class* AIBinder_getClass(AIBinder* binder);
// The create callback's result for a local binder; null for a remote one.
void* AIBinder_getUserData(AIBinder* binder);

// The identity of the process that sent the transaction running on this thread (this process
// when none is running).
uid_t AIBinder_getCallingUid(void);
pid_t AIBinder_getCallingPid(void);
// True while this thread serves a transaction that came through a remote binder.
bool AIBinder_isHandlingTransaction(void);

// A new request parcel for the binder, with the interface token of its class written.
binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in);
// Takes over *in (it is left null) and, on success, stores the reply in *out.
binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags);

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
// Null is ignored.
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A new strong reference, or null when the binder is gone.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);
// A second weak reference to the same binder; null for null.
AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak);
// The order of AIBinder_lt, null first, and it holds after the binders are gone.
bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs);

// Death recipients: told when the process behind a remote binder dies.
struct AIBinder_DeathRecipient;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;
typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);
// Runs once a link is gone, by unlinking or after the death was told, and at once for a link
// that could not be made.
typedef void (*AIBinder_DeathRecipient_onBinderUnlinked)(void* cookie);

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied);
void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked);
// Deleting a recipient unlinks it from every binder. Null is ignored.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);
// STATUS_INVALID_OPERATION for a local binder, STATUS_DEAD_OBJECT when already dead.
binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie);
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie);

#ifdef __cplusplus
}
#endif
