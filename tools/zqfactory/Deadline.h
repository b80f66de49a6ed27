// Calls that must not hang the tool. A call to a stopped service blocks inside the binder
// platform, and nothing can cancel it safely, so the work runs on a thread of its own and the
// caller stops waiting at the deadline; it then reports the timeout and leaves with exitNow.
#pragma once

#include <functional>
#include <vector>

namespace zqfactory {

// True when `work` finished within `seconds` (0: no limit, run here). When it did not, the
// thread still runs: `work` must own what it touches, or the caller must not return before
// exiting.
bool finishesWithin(double seconds, std::function<void()> work);

// Runs every piece of work at once, each on its own thread, and waits for all of them up to one
// deadline; the result says which finished.
std::vector<bool> allFinishWithin(double seconds, std::vector<std::function<void()>> works);

}  // namespace zqfactory
