// The process's binder threads: incoming transactions (from another process, or through an
// in-process remote) run on them, never on the thread that handed them over.
#pragma once

#include <cstdint>
#include <functional>

namespace binder_host {

// Runs the job on a binder thread. A thread is started whenever none is idle, up to the pool's
// size, so that a transaction that makes another one while it is served does not starve.
void runOnBinderThread(std::function<void()> job);

bool setMaxBinderThreads(uint32_t count);
void startBinderThreads();
// The calling thread serves jobs too, for ever.
[[noreturn]] void joinBinderThreads();

}  // namespace binder_host
