/*
 * Starts a connection of this process on a socket the caller supplies, either to reach the peer's
 * root or to serve one.
 */
#include <binder_host/socket.h>

#include <unistd.h>

#include "support/SymbolAttributes.h"
#include "transport/Connection.h"
#include "transport/ThisProcess.h"

using binder_host::Connection;
using binder_host::thisProcess;

BINDER_API AIBinder* AIBinder_Host_connectSocket(int fd) {
    if (fd < 0) return nullptr;
    return Connection::start(thisProcess(), fd, Connection::Options::reachingPeer())->peerRoot();
}

BINDER_API bool AIBinder_Host_serveSocket(int fd, AIBinder* root) {
    if (root == nullptr) {
        // Even this refusal closes the descriptor, so the caller must not use it again.
        if (fd >= 0) close(fd);
        return false;
    }
    if (fd < 0) return false;
    return Connection::start(thisProcess(), fd, Connection::Options::serving(root)) != nullptr;
}
