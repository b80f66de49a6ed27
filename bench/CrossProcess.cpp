#include "CrossProcess.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <android/binder_manager.h>
#include <binder_host/service_names.h>

#include "SiblingProgram.h"
#include "SocketPingPong.h"

extern char** environ;

namespace zq_bench {
namespace {

constexpr const char* kServiceName = "zq-bench";

// Runs in the forked child, which shares the parent's threads' memory image but none of its
// threads: only system calls from here on, no allocation and no locks.
[[noreturn]] void echoUntilClosed(int fd, int cpu) {
    if (cpu >= 0 && cpu < CPU_SETSIZE) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof(set), &set);
    }
    char message[SocketEcho::kMessageSize];
    while (receiveAll(fd, message, sizeof(message)) && sendAll(fd, message, sizeof(message))) {
    }
    _exit(0);
}

// One private folder for the whole run, named to the platform before the first server starts
// and while no other thread of ours looks at the environment; removed at exit. Empty when it
// cannot be made.
const char* runtimeFolder() {
    // Plain storage: it must outlive every destructor that runs at exit.
    static char folder[] = "/tmp/zq-bench-XXXXXX";
    static const bool made = [] {
        if (mkdtemp(folder) == nullptr) return false;
        // Before the first server starts; no thread of ours reads the environment meanwhile.
        setenv("BINDER_HOST_RUNTIME_DIR", folder, 1);  // NOLINT(concurrency-mt-unsafe)
        // With what is in it: a server stopped by a signal may leave its socket and lock file.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return true;
    }();
    return made ? folder : "";
}

}  // namespace

std::string socketPathOf(const char* name) {
    char path[PATH_MAX];
    if (AServiceManager_Host_getSocketPath(name, path, sizeof(path)) != STATUS_OK) return "";
    return path;
}

std::unique_ptr<ServerProcess> ServerProcess::start(std::string* error) {
    const std::string folder = runtimeFolder();
    if (folder.empty()) {
        *error = "cannot make a runtime folder";
        return nullptr;
    }
    const std::string server = besideThisExecutable("zq_bench_server");
    std::vector<char*> arguments = {const_cast<char*>(server.c_str()),
                                    const_cast<char*>(kServiceName), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, server.c_str(), nullptr, nullptr, arguments.data(), environ) != 0) {
        *error = "cannot start " + server;
        return nullptr;
    }
    std::unique_ptr<ServerProcess> process(new ServerProcess(pid, folder));
    process->mBinder.set(AServiceManager_getService(kServiceName));
    if (process->mBinder.get() == nullptr) {
        *error = "the server did not publish its service";
        return nullptr;
    }
    return process;
}

double ServerProcess::cpuMicroseconds() const {
    std::ifstream stat("/proc/" + std::to_string(mPid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name (which may hold spaces), from the state on: utime and
    // stime are the 12th and 13th of them.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 0; index < 13 && fields >> field; ++index) {
        if (index >= 11) ticks += std::stod(field);
    }
    return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string ServerProcess::socketPath() const { return socketPathOf(kServiceName); }

ServerProcess::~ServerProcess() {
    mBinder.set(nullptr);
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
    const std::string socket = socketPath();
    unlink(socket.c_str());
    unlink((socket + "%lock").c_str());
}

std::unique_ptr<SocketEcho> SocketEcho::start(int cpu) {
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
        echoUntilClosed(fds[1], cpu);
    }
    close(fds[1]);
    return std::unique_ptr<SocketEcho>(new SocketEcho(pid, fds[0]));
}

SocketEcho::~SocketEcho() {
    // The child sees the end of the stream and leaves.
    close(mFd);
    waitpid(mPid, nullptr, 0);
}

bool SocketEcho::roundTrip(const char* message, char* answer) {
    return sendAll(mFd, message, kMessageSize) && receiveAll(mFd, answer, kMessageSize);
}

}  // namespace zq_bench
