// Host only: a connection over a socket the caller made, such as one end of a socketpair, so
// that a test can play the other process byte by byte.
#pragma once

#include <stdbool.h>

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Takes over `fd`, a connected stream socket whose other end speaks the transport, as a client
// does: returns one strong reference to the peer's handle 0, or null for a negative `fd`.
AIBinder* AIBinder_Host_connectSocket(int fd);

// Takes over `fd` and serves `root` to the peer as its handle 0, as a published service does.
// False, with `fd` closed, for a null `root`, or when no thread can be had to read the socket.
bool AIBinder_Host_serveSocket(int fd, AIBinder* root);

#ifdef __cplusplus
}
#endif
