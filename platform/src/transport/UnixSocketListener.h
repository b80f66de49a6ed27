// The accepting side of a Unix socket, for a published service and for the process's endpoint:
// one loop that takes each new connection in, checks it, and hands it to its owner.
//
// Each open connection costs the process a descriptor and the work of serving it, so their
// number is capped; past the cap, with the peer not one that may connect, or with the process
// out of descriptors or threads, a new connection is closed at once, and its caller's first
// call fails with STATUS_DEAD_OBJECT rather than wait for an answer that cannot come. The
// reason is logged once for each spell of refusals. Out of descriptors, the loop does not spin:
// a descriptor kept in reserve makes room to take the waiting connection and close it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace binder_host {

class UnixSocketListener {
public:
    // The most connections one socket keeps open, unless the variable says otherwise.
    static constexpr const char* kMaxConnectionsVariable = "BINDER_HOST_MAX_CONNECTIONS";
    static constexpr uint32_t kDefaultMaxConnections = 1000;

    struct Options {
        // What the log calls the socket: "cannot take a new connection to '<name>'".
        std::string name;
        // The most connections open at once; 0 for BINDER_HOST_MAX_CONNECTIONS, else
        // kDefaultMaxConnections.
        uint32_t cap = 0;
        // Only peers of this process's user are taken in.
        bool sameUserOnly = false;
        // A new thread takes over the accepting before a connection is handed on, so that the
        // thread that accepted it may go on to serve it: the caller's first request, sent right
        // after it connects, is then read by a thread that is already running.
        bool handOverAccepting = false;
    };

    // A connection that passed the checks.
    struct Accepted {
        // The socket, the owner's from here on.
        int fd = -1;
        // Counts the connection against the cap: the owner holds one while it is open.
        std::shared_ptr<std::atomic<uint32_t>> openCount;
        // The accepting goes on on another thread: this one is the owner's to keep.
        bool mayKeepThread = false;
    };
    // Runs on the accepting thread. False when the connection cannot be served for want of a
    // thread (the owner has closed it already): the refusal is logged.
    using Serve = std::function<bool(Accepted)>;

    // A socket listening at `path`, reachable by this user only, or -1 with errno set.
    static int listenAt(const std::string& path);

    // Accepts on `listening` from a thread of its own until the process ends; false when no
    // thread can be had (the caller keeps `listening` then).
    static bool start(int listening, Options options, Serve serve);

private:
    UnixSocketListener(int listening, Options options, Serve serve);

    // Accepts until it hands the accepting to another thread.
    void run();
    // Whether the peer of `fd` may connect; `why` says why not.
    bool admits(int fd, std::string* why) const;
    // Starts the thread that accepts next; false when none can be had.
    bool handOver();
    void acceptWithSpare();
    void refuse(int fd, const std::string& why);

    const int mListening;
    const Options mOptions;
    const Serve mServe;
    const std::shared_ptr<std::atomic<uint32_t>> mOpen;
    // Only the accepting thread touches it; the thread it hands over to takes it on.
    int mSpare;
    // A refusal was logged, and no connection has been taken since.
    std::atomic<bool> mRefusing{false};
};

}  // namespace binder_host
