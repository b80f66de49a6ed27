#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace zq_test {

// On a failed start the object stays usable: the process id is -1 and reads meet the end of output
// at once.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool captureErrors) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2 do
    // not carry the flag and survive.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (captureErrors) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // posix_spawn wants mutable char pointers, so they point into a copy, which must not change
    // until the call returns.
    std::vector<std::string> copy = argv;
    std::vector<char*> pointers;
    for (std::string& arg : copy) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    if (posix_spawn(&mPid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) {
        mPid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, reading would never reach the end of output, even after
    // the child exited.
    close(pipeFds[1]);
    mOutput = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    if (mPid > 0) killNow();
    if (mOutput >= 0) close(mOutput);
}

bool ChildProcess::waitForLine(const std::string& line) {
    // Only the start is compared: "ready" also accepts "ready on 5".
    return waitForMatchingLine([&](const std::string& seen) { return seen.rfind(line, 0) == 0; });
}

bool ChildProcess::waitForLineWith(const std::string& text) {
    return waitForMatchingLine(
        [&](const std::string& seen) { return seen.find(text) != std::string::npos; });
}

std::string ChildProcess::lineStartingWith(const std::string& prefix) {
    std::string found;
    waitForMatchingLine([&](const std::string& seen) {
        if (seen.rfind(prefix, 0) != 0) return false;
        found = seen;
        return true;
    });
    return found;
}

std::string ChildProcess::linesThroughOneWith(const std::string& text) {
    std::string lines;
    waitForMatchingLine([&](const std::string& seen) {
        lines += seen + "\n";
        return seen.find(text) != std::string::npos;
    });
    return lines;
}

// Lines that do not match are dropped. A last line without a newline is never offered to `wanted`,
// since the end of output returns false first.
bool ChildProcess::waitForMatchingLine(const std::function<bool(const std::string&)>& wanted) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{mOutput, POLLIN, 0};
        // The short timeout brings a silent child back to the deadline check ten times a second.
        if (poll(&ready, 1, 100) <= 0) continue;
        char c;
        // One byte at a time, so that nothing after the matching line is taken from the pipe and a
        // later wait or readAll still finds it.
        if (read(mOutput, &c, 1) <= 0) return false;
        if (c != '\n') {
            seen += c;
        } else if (wanted(seen)) {
            return true;
        } else {
            seen.clear();
        }
    }
    return false;
}

std::string ChildProcess::readAll() {
    std::string all;
    char buffer[4096];
    for (ssize_t got; (got = read(mOutput, buffer, sizeof(buffer))) > 0;) {
        all.append(buffer, static_cast<size_t>(got));
    }
    return all;
}

bool ChildProcess::stopNow() {
    if (mPid <= 0 || kill(mPid, SIGSTOP) != 0) return false;
    const std::string tasks = "/proc/" + std::to_string(mPid) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        bool allStopped = true;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            // The state follows the command name, which is in parentheses.
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') {
                allStopped = false;
                break;
            }
        }
        if (!error && allStopped) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void ChildProcess::killNow() {
    if (mPid <= 0) return;
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    // Once reaped, the id may be given to another process, so it is forgotten here and in wait;
    // the destructor then signals nobody.
    mPid = -1;
}

int ChildProcess::wait() {
    if (mPid <= 0) return -1;
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Completed runToCompletion(const std::vector<std::string>& argv) {
    ChildProcess child(argv, true);
    std::string output = child.readAll();
    return Completed{child.wait(), std::move(output)};
}

Separated runWithInput(const std::vector<std::string>& argv, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return Separated{-1, "", "cannot make pipes"};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> copy = argv;
    std::vector<char*> pointers;
    for (std::string& arg : copy) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const bool started =
        posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // With the child's ends closed here, its exit shows up as the end of both outputs and as a
    // failed write in the feeder.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Fed from a thread of its own, so a child that writes before it has read everything
    // cannot stall both sides.
    std::thread feeder([fd = in[1], &input] {
        // A child that stops reading early then makes write fail instead of ending the test
        // process. The setting applies to the whole process and stays in force.
        signal(SIGPIPE, SIG_IGN);
        for (size_t sent = 0; sent < input.size();) {
            const ssize_t wrote = write(fd, input.data() + sent, input.size() - sent);
            if (wrote <= 0) break;
            sent += static_cast<size_t>(wrote);
        }
        // Gives the child the end of its input; a program that reads to the end would otherwise
        // wait forever.
        close(fd);
    });
    Separated result{-1, "", ""};
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.errors};
    for (int open = 2; open > 0;) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents, and the read below then returns 0 and
            // retires that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    feeder.join();
    if (started) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

}  // namespace zq_test
