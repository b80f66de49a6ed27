// The services this process publishes, for peers that ask for one over a connection they have
// already instead of connecting to its socket.
#pragma once

#include <cstdint>
#include <string>

#include <android/binder_status.h>

struct AIBinder;

namespace binder_host {

// The binder published under `instance`, with a strong reference for the caller, or null.
AIBinder* publishedService(const std::string& instance);

// Serves the binder under the name (AServiceManager_addService).
binder_exception_t publishService(AIBinder* binder, const char* instance);

// Stops serving the name: its socket goes, the name is free for others, connections already
// made go on. False when this process does not serve it.
bool withdrawService(const std::string& instance);

}  // namespace binder_host
