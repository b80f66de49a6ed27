// The services this process publishes, for peers that ask for one over a connection they have
// already instead of connecting to its socket.
#pragma once

#include <string>

struct AIBinder;

namespace binder_host {

// The binder published under `instance`, with a strong reference for the caller, or null.
AIBinder* publishedService(const std::string& instance);

}  // namespace binder_host
