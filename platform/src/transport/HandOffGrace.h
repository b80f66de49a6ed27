// A process that dies with one of our binders lets go of it at once on a device; but it may have
// handed the binder to a third process a moment before, and the third process holds it from
// then on, whereas here it holds it only once it has reached us. The holds of a connection that
// ends are therefore let go a little later for the binders that have been handed on (those with
// an owned id): long enough for a hand-off under way to reach us.
#pragma once

#include <chrono>
#include <vector>

struct AIBinder;

namespace binder_host {

constexpr auto kDefaultHandOffGrace = std::chrono::milliseconds(1000);

// Drops the reference held for the peer (releaseForPeer) of each binder once the grace has
// passed; at once when it is 0 or no thread can wait for it.
void releaseAfterHandOffGrace(std::vector<AIBinder*> binders);

}  // namespace binder_host
