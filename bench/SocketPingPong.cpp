/*
 * Forks a child joined to the parent by a Unix stream socket pair and bounces fixed-size messages
 * off it. The parent writes a whole request and then reads a whole reply, while the child loops
 * over the mirror image. Both ends must use the same two sizes, since the stream carries no
 * message boundaries.
 */
#include "SocketPingPong.h"

#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zq_bench {
namespace {

// Runs in the forked child, which has the parent's memory but none of its other threads: only
// system calls from here on, no allocation and no locks. `buffer` was allocated before the fork.
[[noreturn]] void answerUntilClosed(int fd, int cpu, char* buffer, size_t requestBytes,
                                    size_t replyBytes) {
    if (cpu >= 0 && cpu < CPU_SETSIZE) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof(set), &set);
    }
    while (receiveAll(fd, buffer, requestBytes) && sendAll(fd, buffer, replyBytes)) {
    }
    // Skips the exit handlers and stdio flushing that the child inherited from the parent.
    _exit(0);
}

}  // namespace

bool sendAll(int fd, const char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t count = write(fd, bytes + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

bool receiveAll(int fd, char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t count = read(fd, bytes + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        // Zero means the peer has closed, even if part of the message already arrived.
        if (count <= 0) return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

SocketPingPong::SocketPingPong(pid_t pid, int fd, size_t requestBytes, size_t replyBytes)
    : mPid(pid), mFd(fd), mRequest(requestBytes, 0x5a), mReply(replyBytes) {}

std::unique_ptr<SocketPingPong> SocketPingPong::start(size_t requestBytes, size_t replyBytes,
                                                      int cpu) {
    // One buffer serves both directions, so it takes the larger size: 64 and 4096 give 4096.
    std::vector<char> childBuffer(std::max(requestBytes, replyBytes), 0x5a);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        close(fds[0]);
        answerUntilClosed(fds[1], cpu, childBuffer.data(), requestBytes, replyBytes);
    }
    // If this copy stayed open, the parent would never see end of stream after the child died.
    close(fds[1]);
    return std::unique_ptr<SocketPingPong>(
        new SocketPingPong(pid, fds[0], requestBytes, replyBytes));
}

SocketPingPong::~SocketPingPong() {
    // The child sees the end of the stream and leaves.
    close(mFd);
    // Reaps the child, and must follow the close, or both processes would wait forever.
    waitpid(mPid, nullptr, 0);
}

bool SocketPingPong::roundTrip() {
    return sendAll(mFd, mRequest.data(), mRequest.size()) &&
           receiveAll(mFd, mReply.data(), mReply.size());
}

}  // namespace zq_bench
