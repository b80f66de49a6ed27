// The limit a call between two processes is held against: its bytes through a Unix stream
// socket to another process and back, with a plain read and write on each side and nothing
// else.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace zq_bench {

// A forked child that answers every `requestBytes` it reads with `replyBytes`.
class SocketPingPong {
public:
    // Null when the socket or the process cannot be made. The child runs on `cpu` (none when
    // negative).
    static std::unique_ptr<SocketPingPong> start(size_t requestBytes, size_t replyBytes, int cpu);
    ~SocketPingPong();
    SocketPingPong(const SocketPingPong&) = delete;
    SocketPingPong& operator=(const SocketPingPong&) = delete;

    // One request out and its reply in; false when the child is gone.
    bool roundTrip();

private:
    SocketPingPong(pid_t pid, int fd, size_t requestBytes, size_t replyBytes);

    const pid_t mPid;
    const int mFd;
    std::vector<char> mRequest;
    std::vector<char> mReply;
};

// Whole-buffer reads and writes on a stream socket that go on after a short count or EINTR.
bool sendAll(int fd, const char* bytes, size_t size);
bool receiveAll(int fd, char* bytes, size_t size);

}  // namespace zq_bench
