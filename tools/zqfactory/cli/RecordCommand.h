// `zqfactory record`: serves a name by forwarding every call to a real service, and writes what
// it answered as a scenario that `serve --scenario` replays.
#pragma once

#include <string>

namespace zqfactory {

struct RecordOptions {
    // As -n gives it: the name the recorder serves.
    std::string name;
    // The service that answers, as -n would name it.
    std::string upstream;
    // The scenario file, written when the recorder stops.
    std::string out;
    // As serve's --ready-fd; -1 for none.
    int readyFd = -1;
};

// Serves until SIGINT, SIGTERM or SIGHUP, then writes the scenario and ends with status 0 (1
// when the file cannot be written then). Returns only when it cannot serve: 2 for a file that
// cannot be written, 3 for an upstream that cannot be reached.
int recordCommand(const RecordOptions& options);

}  // namespace zqfactory
