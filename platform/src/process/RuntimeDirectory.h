// Where published services live: one owner-only folder with one Unix socket per name.
#pragma once

#include <string>
#include <vector>

#include <android/binder_status.h>

namespace binder_host {

// The variable that overrides the folder.
constexpr const char* kRuntimeDirVariable = "BINDER_HOST_RUNTIME_DIR";
// The longest name a device's service manager takes.
constexpr size_t kMaxNameLength = 127;

// The folder, created owner-only when missing: $BINDER_HOST_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/binder-host, else /tmp/binder-host-<uid>. A folder that is not a real
// directory of this user, or that others can reach, is refused with STATUS_PERMISSION_DENIED.
// Every failure says in `why` what is wrong and what to do, for a user to read.
binder_status_t runtimeDirectory(std::string* path, std::string* why);

// A name is what a device's service manager takes: 1 to kMaxNameLength letters, digits and
// ._-/ (and ':' and '@', which host names have used). STATUS_BAD_VALUE for any other, with `why`.
binder_status_t checkServiceName(const std::string& name, std::string* why);

// The socket's file name for a name: the 64-bit FNV-1a hash of the name in hex. No character
// of the name is in the path, so any name fits a socket address in any folder and none is a
// path; the name itself is kept in the lock file (lockPathFor), where lookups and listings
// read it.
std::string socketFileName(const std::string& name);

// The socket path for a service name in the runtime folder, or the name's or the folder's
// refusal, with `why`.
binder_status_t socketPathFor(const std::string& name, std::string* path, std::string* why);

// The lock a service holds on its name for as long as it lives, beside the socket; it holds
// the name. A socket's file name has no '%', so this can never be another name's socket.
std::string lockPathFor(const std::string& socketPath);

// The name a lock file holds, or empty when it holds none that belongs to its socket.
std::string nameInLock(const std::string& socketPath);

// The names that have a socket in the folder, a dead service's included, in no order.
std::vector<std::string> namesWithSockets(const std::string& folder);

}  // namespace binder_host
