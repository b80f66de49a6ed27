// Every thread the platform starts starts here, so that a test can make starts fail and see how
// a process that has no threads left behaves.
#pragma once

#include <functional>

namespace binder_host {

// Starts a detached thread that runs `body`; false when none can be had.
[[nodiscard]] bool startDetachedThread(std::function<void()> body);

}  // namespace binder_host
