// Stability marks of binders: how far a binder's interface may travel. A device has partitions
// (system, vendor) and only VINTF-stable interfaces cross between them; the host is one
// partition, so every mark travels between its processes, except local stability, which keeps a
// binder in its own process: AIBinder_transact refuses to carry it to another one
// (STATUS_BAD_TYPE), as a device refuses to carry it out of its partition.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares that the binder's interface is frozen and may cross partitions. Null is ignored.
void AIBinder_markVintfStability(AIBinder* binder);

// Declares that the binder's interface is the vendor partition's, or the system partition's. A
// binder keeps its first mark: marking it again otherwise is refused (and logged). Null is
// ignored.
void AIBinder_markVendorStability(AIBinder* binder);
void AIBinder_markSystemStability(AIBinder* binder);

// Lowers the binder's stability whatever it was marked with: to the vendor's or the system's,
// or to local stability, which keeps it in this process. Null is ignored.
void AIBinder_forceDowngradeToLocalStability(AIBinder* binder);
void AIBinder_forceDowngradeToVendorStability(AIBinder* binder);
void AIBinder_forceDowngradeToSystemStability(AIBinder* binder);

#ifdef __cplusplus
}
#endif
