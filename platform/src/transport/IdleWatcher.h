// Keeps every open connection alive, and watches the sockets nobody reads for something to
// come (see Connection::idleSocketReady). One thread waits on all of them at once and sleeps
// until one becomes readable or hangs up; it starts the first time a socket is to be watched,
// so a process that never leaves a socket unread never pays for it.
#pragma once

#include <cstdint>
#include <memory>

namespace binder_host {

class Connection;

// A number no other connection of the process has had.
uint64_t newConnectionId();
void keepOpen(uint64_t id, std::shared_ptr<Connection> connection);
// The reference kept is dropped after the call returns.
void stopKeepingOpen(uint64_t id);

// Watches `fd` once: idleSocketReady runs on the connection `id`, on the watching thread, when
// the socket becomes readable or hangs up. False when nothing can watch; the caller tries again
// later.
bool watchSocketOnce(int fd, uint64_t id);
// Stops watching `fd`, as far as that can be done: an event already on its way still comes.
// The socket leaves the watcher's set, for a socket in it has the watcher called on every
// message it sends or frees, under the one lock of the set.
void unwatchSocket(int fd);
// No thread to read connection `id` could be had: it is told to watch its socket again in a
// few milliseconds.
void retryIdleSocket(uint64_t id);
// A transaction runs on a reader thread with its connection's role put down: the socket is
// watched only once it has run a while (Connection::watchDuringLongServe), as most end sooner.
// The time to keep in Connection::servingSince (never 0), and the note that one has started.
int64_t serveStartTime();
void noteServeStarted();

}  // namespace binder_host
