// Where published services live: one owner-only folder with one Unix socket per name.
#pragma once

#include <string>

#include <android/binder_status.h>

namespace binder_host {

// The variable that overrides the folder.
constexpr const char* kRuntimeDirVariable = "BINDER_HOST_RUNTIME_DIR";

// The folder, created owner-only when missing: $BINDER_HOST_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/binder-host, else /tmp/binder-host-<uid>. A folder that is not a real
// directory of this user, or that others can reach, is refused with STATUS_PERMISSION_DENIED.
binder_status_t runtimeDirectory(std::string* path);

// The socket path for a service name. A name is an identifier, never a path: segments separated
// by '/' of letters, digits, '.', '_', '-', ':' and '@', none empty and none "." or "..". It is
// stored as one file name inside the folder. STATUS_BAD_VALUE for any other name, or one too long
// for a socket address.
binder_status_t socketPathFor(const std::string& name, std::string* path);

}  // namespace binder_host
