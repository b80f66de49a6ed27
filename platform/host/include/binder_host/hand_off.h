// Host only: how long the binders a dead peer had handed on outlive it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// When a peer process goes, the holds it had on binders of ours that it had handed on to a third
// process are let go after this many milliseconds rather than at once, so that the third
// process, which may still be on its way to us for the binder, finds it. 1000 by default; 0 lets
// go at once.
void ABinderProcess_Host_setHandOffGraceMilliseconds(uint32_t milliseconds);

#ifdef __cplusplus
}
#endif
