// Host only: a binder's shell command, run with the caller's own descriptors, as a device's shell
// runs `cmd SERVICE ARGS...`.
#pragma once

#include <stdint.h>

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs the shell command handler of the binder's object (AIBinder_Class_setHandleShellCommand)
// with `args` and the caller's `in`, `out` and `err` descriptors, also when the object lives in
// another process: the descriptors cross, so the handler reads and writes the caller's own, and
// the call returns once the handler does. Returns the handler's status (STATUS_OK for a class
// without one), STATUS_UNEXPECTED_NULL for a null binder, STATUS_BAD_VALUE for null `args` with
// `numArgs` above 0 and, across processes, for a descriptor that is not open (-1 passes as -1).
binder_status_t AIBinder_Host_shellCommand(AIBinder* binder, int in, int out, int err,
                                           const char** args, uint32_t numArgs);

#ifdef __cplusplus
}
#endif
