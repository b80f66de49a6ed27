// `--ready-fd`: the descriptor a serving command tells once it answers calls, so that a script
// waits for that instead of for a time.
#pragma once

#include <string>

namespace zqfactory {

// Keeps the descriptor from the commands the service runs; false when it is not open.
bool holdReadyDescriptor(int fd);

// Writes the service name and a newline to it and closes it; nothing for -1.
void tellReady(int fd, const std::string& serviceName);

}  // namespace zqfactory
