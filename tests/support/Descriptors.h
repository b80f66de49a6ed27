// File descriptors for tests: pipes to pass around, and a count of what the process has open.
#pragma once

#include <cstddef>
#include <string>

#include <android/binder_auto_utils.h>

namespace zq_test {

// The descriptors this process has open right now.
size_t openDescriptorCount();

// The descriptors this process keeps: those open, less the ones it is closing as they are
// counted and the sockets whose other end has hung up, which it closes once it has read their
// end (a connection a client opened only to find the process known already, say).
size_t keptDescriptorCount();

// The descriptors this process has open on the same file as `fd` (both ends of a pipe count),
// `fd` itself included.
size_t openDescriptorsOn(int fd);

// The descriptors this process has open whose /proc/self/fd link starts with `prefix`, such as
// "/memfd:NAME".
size_t openDescriptorsNamed(const std::string& prefix);

// Both ends of a new pipe (close-on-exec).
struct Pipe {
    ::ndk::ScopedFileDescriptor readEnd;
    ::ndk::ScopedFileDescriptor writeEnd;
};
Pipe makePipe();

// Whether `fd` reaches the pipe: a few bytes written through it come out of its read end.
bool reachesPipe(int fd, const Pipe& pipe);

// Whether the descriptor is closed on exec, as every descriptor the platform hands out is.
bool closesOnExec(int fd);

}  // namespace zq_test
