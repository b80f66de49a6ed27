#include "support/ThreadStart.h"

#include <binder_host/test_support.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {

// Thread starts still to fail, for tests of a process that has no threads left.
std::atomic<int> threadStartFailures{0};

bool takeThreadStartFailure() {
    int left = threadStartFailures.load(std::memory_order_relaxed);
    while (left > 0 && !threadStartFailures.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

}  // namespace

bool startDetachedThread(std::function<void()> body) {
    if (takeThreadStartFailure()) return false;
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace binder_host

BINDER_API void AHost_setThreadStartFailures(int32_t count) {
    binder_host::threadStartFailures.store(count > 0 ? count : 0);
}
