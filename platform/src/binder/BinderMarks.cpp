// What a binder is marked with: its stability, and what transactions on it ask for. Marks are
// the program's own calls, not a peer's input, so a wrong one is refused with a message rather
// than aborting the process as a device does.
#include <sched.h>

#include <cstdio>

#include <android/binder_ibinder_platform.h>
#include <android/binder_stability.h>
#include <binder_host/binder_marks.h>
#include <binder_host/test_support.h>

#include "binder/Binder.h"
#include "parcel/Parcel.h"
#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {

const char* nameOf(Stability stability) {
    switch (stability) {
        case Stability::kUnmarked:
            return "unmarked";
        case Stability::kLocal:
            return "local";
        case Stability::kVendor:
            return "vendor";
        case Stability::kSystem:
            return "system";
        case Stability::kVintf:
            return "VINTF";
    }
    return "unknown";
}

// A binder keeps its first mark; marking it again with the same one changes nothing.
void mark(AIBinder* binder, Stability wanted, const char* function) {
    if (binder == nullptr) return;
    Stability current = Stability::kUnmarked;
    if (binder->stability.compare_exchange_strong(current, wanted) || current == wanted) return;
    std::fprintf(stderr,
                 "binder: %s: the binder is already marked %s stability and keeps it; to lower "
                 "it, use AIBinder_forceDowngradeTo...Stability\n",
                 function, nameOf(current));
}

void downgrade(AIBinder* binder, Stability to) {
    if (binder != nullptr) binder->stability = to;
}

// Set before the binder first leaves the process, as a device's driver learns it then.
bool settable(const AIBinder* binder, const char* function) {
    if (binder == nullptr) return false;
    if (!binder->sentOut.load()) return true;
    std::fprintf(stderr,
                 "binder: %s: refused, the binder has been sent to another process already; "
                 "set it before the binder is first sent or published\n",
                 function);
    return false;
}

// SCHED_NORMAL (SCHED_OTHER) takes a nice value, the real-time policies a priority.
bool validSchedulerPolicy(int policy, int priority) {
    if (policy == SCHED_OTHER) return priority >= -20 && priority <= 19;
    if (policy == SCHED_FIFO || policy == SCHED_RR) return priority >= 1 && priority <= 99;
    return false;
}

}  // namespace

bool carriesProcessLocalBinder(const AParcel& parcel) {
    for (const AParcel::Object& object : parcel.objects) {
        if (object.binder->stability.load() == Stability::kLocal) return true;
    }
    return false;
}

bool stableEnoughFor(Stability stability, transaction_code_t code, binder_flags_t flags) {
    if (code < FIRST_CALL_TRANSACTION || code > LAST_CALL_TRANSACTION) return true;
    switch (stability) {
        case Stability::kLocal:
            // Kept to the process that marked it: no one else may call it.
            return false;
        case Stability::kSystem:
            // The system's interface is not the vendor's.
            return (flags & FLAG_PRIVATE_VENDOR) == 0;
        case Stability::kUnmarked:
            // Marked with the partition it was made in when first sent, as a device does; the
            // host's one partition is both the system's and the vendor's.
        case Stability::kVendor:
        case Stability::kVintf:
            return true;
    }
    return false;
}

}  // namespace binder_host

using binder_host::Stability;

BINDER_API void AIBinder_markVintfStability(AIBinder* binder) {
    binder_host::mark(binder, Stability::kVintf, "AIBinder_markVintfStability");
}

BINDER_API void AIBinder_markVendorStability(AIBinder* binder) {
    binder_host::mark(binder, Stability::kVendor, "AIBinder_markVendorStability");
}

BINDER_API void AIBinder_markSystemStability(AIBinder* binder) {
    binder_host::mark(binder, Stability::kSystem, "AIBinder_markSystemStability");
}

BINDER_API void AIBinder_forceDowngradeToLocalStability(AIBinder* binder) {
    binder_host::downgrade(binder, Stability::kLocal);
}

BINDER_API void AIBinder_forceDowngradeToVendorStability(AIBinder* binder) {
    binder_host::downgrade(binder, Stability::kVendor);
}

BINDER_API void AIBinder_forceDowngradeToSystemStability(AIBinder* binder) {
    binder_host::downgrade(binder, Stability::kSystem);
}

BINDER_API bool AIBinder_Host_isVintfStable(const AIBinder* binder) {
    return binder != nullptr && binder->stability.load() == Stability::kVintf;
}

BINDER_API bool AIBinder_Host_isLocalStability(const AIBinder* binder) {
    return binder != nullptr && binder->stability.load() == Stability::kLocal;
}

BINDER_API void AIBinder_setRequestingSid(AIBinder* binder, bool requestingSid) {
    if (binder_host::settable(binder, "AIBinder_setRequestingSid")) {
        binder->requestingSid = requestingSid;
    }
}

BINDER_API void AIBinder_setMinSchedulerPolicy(AIBinder* binder, int policy, int priority) {
    if (!binder_host::settable(binder, "AIBinder_setMinSchedulerPolicy")) return;
    if (!binder_host::validSchedulerPolicy(policy, priority)) {
        std::fprintf(stderr,
                     "binder: AIBinder_setMinSchedulerPolicy: policy %d with priority %d is "
                     "refused; give SCHED_NORMAL with a nice value of -20 to 19, or SCHED_FIFO or "
                     "SCHED_RR with a priority of 1 to 99\n",
                     policy, priority);
        return;
    }
    binder->minSchedulerPolicy = policy;
    binder->minSchedulerPriority = priority;
}

BINDER_API void AIBinder_setInheritRt(AIBinder* binder, bool inheritRt) {
    if (binder_host::settable(binder, "AIBinder_setInheritRt")) binder->inheritRt = inheritRt;
}

BINDER_API bool AIBinder_Host_getMinSchedulerPolicy(const AIBinder* binder, int* policy,
                                                    int* priority) {
    if (binder == nullptr) return false;
    if (policy != nullptr) *policy = binder->minSchedulerPolicy.load();
    if (priority != nullptr) *priority = binder->minSchedulerPriority.load();
    return true;
}

BINDER_API bool AIBinder_Host_getInheritRt(const AIBinder* binder) {
    return binder != nullptr && binder->inheritRt.load();
}
