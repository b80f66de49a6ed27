// `zqfactory run [serve options] -- COMMAND [ARG...]`: one command around a test, as
// dbus-run-session is. It starts a private simulator (its own runtime folder and store in a new
// temporary folder, unless given), waits until it serves, runs the command with
// BINDER_HOST_RUNTIME_DIR and ZQFACTORY_INSTANCE set so that whatever the command starts finds
// the service with no option, then stops the service and removes what it made.
#pragma once

#include <string>
#include <vector>

#include "cli/ServeCommand.h"

namespace zqfactory {

struct RunOptions {
    // What the service is started with; an empty store is one in the temporary folder.
    ServeOptions serve;
    // The runtime folder to serve in; empty for one in the temporary folder.
    std::string runtimeFolder;
    // How long the service may take to start; 0 waits without limit.
    double startTimeout = 0;
};

// The command's exit status (128 + the signal that ended it, as a shell says), or the
// service's own when it could not start. SIGINT, SIGTERM and SIGHUP end the command and the
// service, and still remove everything.
int runCommand(const RunOptions& options, const std::vector<std::string>& command);

}  // namespace zqfactory
