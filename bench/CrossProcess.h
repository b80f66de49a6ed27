// The two ends of the cross-process rows: a service process reached through the platform's
// transport, and a bare echo process on the same kind of channel (a Unix stream socket).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include <android/binder_auto_utils.h>

namespace zq_bench {

// Where the platform puts the socket of the service named, in the current runtime folder.
std::string socketPathOf(const char* name);

// zq_bench_server, started from beside this executable with its own private runtime folder, so
// that nothing else on the machine can answer in its place.
class ServerProcess {
public:
    // Null, with the reason in `error`, when the server cannot be started or found.
    static std::unique_ptr<ServerProcess> start(std::string* error);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const ::ndk::SpAIBinder& binder() const { return mBinder; }
    // The socket the service listens on, in the run's runtime folder.
    std::string socketPath() const;
    // CPU time the server process has used so far (all its threads), in microseconds; -1 when
    // it cannot be read.
    double cpuMicroseconds() const;

private:
    ServerProcess(pid_t pid, std::string folder) : mPid(pid), mFolder(std::move(folder)) {}

    const pid_t mPid;
    const std::string mFolder;
    ::ndk::SpAIBinder mBinder;
};

// A child process that answers each 64-byte message with the same bytes, with a plain read and
// write on each side and nothing else.
class SocketEcho {
public:
    static constexpr size_t kMessageSize = 64;

    // Null when the socket or the process cannot be made.
    static std::unique_ptr<SocketEcho> start(int cpu);
    ~SocketEcho();
    SocketEcho(const SocketEcho&) = delete;
    SocketEcho& operator=(const SocketEcho&) = delete;

    bool roundTrip(const char* message, char* answer);

private:
    SocketEcho(pid_t pid, int fd) : mPid(pid), mFd(fd) {}

    const pid_t mPid;
    const int mFd;
};

}  // namespace zq_bench
