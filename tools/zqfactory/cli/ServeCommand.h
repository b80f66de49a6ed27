// `zqfactory serve`: the simulated factory service, published under the interface's instance
// name until the process is stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zqfactory {

struct ServeOptions {
    // As -n gives it: the instance, or the whole service name.
    std::string name;
    // The store's path; empty for the instance's default store.
    std::string store;
    // Scenario files or folders, whose rules answer matching calls first.
    std::vector<std::string> scenarios;
    size_t journalLimit = 0;
    // Told once the service answers calls: the service name and a newline are written to it and
    // it is closed. Closed unwritten when the service cannot start. -1 for none.
    int readyFd = -1;
    // The seed of the rules' probability draws.
    uint64_t seed = 0;
};

// Serves until SIGINT, SIGTERM or SIGHUP, which end it with status 0, its socket and lock file
// removed and its store closed. Returns only when it cannot serve.
int serveCommand(const ServeOptions& options);

}  // namespace zqfactory
