// The platform's binder threads: work handed over here runs on one of them, never on the
// thread that handed it over.
#pragma once

#include <functional>

namespace binder_host {

// Runs the job on a binder thread. A new thread is started whenever none is idle (up to a
// generous bound), so a transaction that makes another one while it is served cannot starve.
void runOnBinderThread(std::function<void()> job);

}  // namespace binder_host
