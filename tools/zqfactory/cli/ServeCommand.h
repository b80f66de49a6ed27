// `zqfactory serve`: the simulated factory service, published under a name until the process
// is stopped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zqfactory {

// Serves from the store at the path (the default one when empty), with the rules of each
// scenario file or folder answering matching calls first. Returns only when it cannot serve.
int serveCommand(const std::string& name, const std::string& store,
                 const std::vector<std::string>& scenarios, size_t journalLimit);

}  // namespace zqfactory
