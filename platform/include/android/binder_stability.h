// Stability marks of binders.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares that the binder's interface is frozen and may cross partitions. Null is ignored.
void AIBinder_markVintfStability(AIBinder* binder);

#ifdef __cplusplus
}
#endif
