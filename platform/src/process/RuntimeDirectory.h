// Where published services live: one owner-only folder with one Unix socket per name.
#pragma once

#include <string>

#include <android/binder_status.h>

namespace binder_host {

// The variable that overrides the folder.
constexpr const char* kRuntimeDirVariable = "BINDER_HOST_RUNTIME_DIR";
// The longest name the rules allow; a long runtime folder leaves room for fewer (see
// socketPathFor).
constexpr size_t kMaxNameLength = 96;

// The folder, created owner-only when missing: $BINDER_HOST_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/binder-host, else /tmp/binder-host-<uid>. A folder that is not a real
// directory of this user, or that others can reach, is refused with STATUS_PERMISSION_DENIED.
// Every failure says in `why` what is wrong and what to do, for a user to read.
binder_status_t runtimeDirectory(std::string* path, std::string* why);

// The socket path for a service name. A name is an identifier, never a path: segments separated
// by '/' of letters, digits, '.', '_', '-', ':' and '@', none empty and none "." or "..". It is
// stored as one file name inside the folder, each '/' written as "%2F", and the whole path must
// fit a socket address: so a name has at most kMaxNameLength characters, and at most 106 minus
// the folder's length when that is fewer. STATUS_BAD_VALUE for any other name, with `why`.
binder_status_t socketPathFor(const std::string& name, std::string* path, std::string* why);

// The lock a service holds on its name for as long as it lives, beside the socket. '%' appears
// in a socket's file name only in "%2F", so this can never be another name's socket.
std::string lockPathFor(const std::string& socketPath);

}  // namespace binder_host
