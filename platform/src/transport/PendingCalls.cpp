/*
 * An unordered list of pointers to waiting calls, which it does not own. A call must leave the
 * list before its stack frame goes, through remove, take or takeAll. Removal moves the last entry
 * into the gap, so [a, b, c] without a becomes [c, b], and positions say nothing about age.
 */
#include "transport/PendingCalls.h"

#include <algorithm>
#include <new>

namespace binder_host {

bool PendingCalls::add(PendingCall* call) {
    try {
        mCalls.push_back(call);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool PendingCalls::remove(const PendingCall* call) {
    auto found = std::find(mCalls.begin(), mCalls.end(), call);
    if (found == mCalls.end()) return false;
    *found = mCalls.back();
    mCalls.pop_back();
    return true;
}

PendingCall* PendingCalls::find(uint64_t id) const {
    for (PendingCall* call : mCalls) {
        // A finished call is passed over, so no further work is matched to it.
        if (call->id == id && !call->finished) return call;
    }
    return nullptr;
}

PendingCall* PendingCalls::take(uint64_t id) {
    auto found = std::find_if(mCalls.begin(), mCalls.end(),
                              [id](const PendingCall* call) { return call->id == id; });
    if (found == mCalls.end()) return nullptr;
    PendingCall* call = *found;
    *found = mCalls.back();
    mCalls.pop_back();
    return call;
}

PendingCall* PendingCalls::firstWaiting() const {
    // Every call in the list is unanswered; at most one holds the role, and it is not asking.
    for (PendingCall* call : mCalls) {
        if (!call->holdsRole && !call->servingChain && call->chained.empty()) return call;
    }
    return nullptr;
}

std::vector<PendingCall*> PendingCalls::takeAll() {
    std::vector<PendingCall*> all;
    // Swapping allocates nothing, so emptying the list cannot fail for lack of memory.
    all.swap(mCalls);
    return all;
}

}  // namespace binder_host
