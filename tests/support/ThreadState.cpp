#include "support/ThreadState.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zq_test {
namespace {

// The state letter of /proc/self/task/TID/stat, or 0 when the thread is gone.
char stateOf(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // "TID (NAME) STATE ...", where the name may hold spaces and parentheses of its own.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) return 0;
    return stat[nameEnd + 2];
}

}  // namespace

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool waitUntilAsleep(pid_t thread) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const char state = stateOf(thread);
        // S waits interruptibly (a futex, a poll), D uninterruptibly; Z and X have ended.
        if (state == 0 || state == 'S' || state == 'D' || state == 'Z' || state == 'X') {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

}  // namespace zq_test
