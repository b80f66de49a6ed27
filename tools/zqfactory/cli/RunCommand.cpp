#include "cli/RunCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/Report.h"
#include "cli/ServiceName.h"

namespace zqfactory {
namespace {

// Where the service tells it serves, in the service's process.
constexpr int kReadyFd = 3;
// How long a stopped service may take to end before it is killed.
constexpr int kStopMilliseconds = 10000;

std::string errorText(int error) { return std::generic_category().message(error); }

// The status a shell would give for a wait status.
int shellStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return kExitServiceError;
}

// The signals `run` takes itself: those that end it, and its children's ends.
sigset_t handledSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGCHLD);
    return signals;
}

// A child as the shell would start it: the signals `run` blocks are the child's again.
void unblockInChild() {
    const sigset_t signals = handledSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

class Run {
public:
    Run(const RunOptions& options, std::vector<std::string> command)
        : mOptions(options), mCommand(std::move(command)) {}

    ~Run() {
        if (mSignals >= 0) close(mSignals);
        if (!mTemporary.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(mTemporary, ignored);
        }
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    int run() {
        if (!makeTemporaryFolder()) return kExitStore;
        const std::string runtime =
            mOptions.runtimeFolder.empty() ? mTemporary + "/run" : mOptions.runtimeFolder;
        // Both children inherit them; the command's own children too.
        setenv("BINDER_HOST_RUNTIME_DIR", runtime.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        const std::string instance = instanceNameOf(serviceNameFor(mOptions.serve.name));
        setenv(kInstanceVariable, instance.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)

        const sigset_t signals = handledSignals();
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        mSignals = signalfd(-1, &signals, SFD_CLOEXEC);
        if (mSignals < 0) {
            std::fprintf(stderr, "zqfactory: run: cannot take signals: %s\n",
                         errorText(errno).c_str());
            return kExitServiceError;
        }
        int started = kExitOk;
        if (!startService(&started)) return started;
        const int status = runCommand();
        stopService();
        return status;
    }

private:
    bool makeTemporaryFolder() {
        // Read before any child starts.
        const char* base = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zqfactory-run.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr,
                         "zqfactory: run: cannot make a temporary folder %s: %s (set TMPDIR to a "
                         "folder that can be written)\n",
                         pattern.c_str(), errorText(errno).c_str());
            return false;
        }
        mTemporary = pattern;
        return true;
    }

    // Starts `zqfactory serve` and waits until it serves; false with the status to exit with.
    bool startService(int* status) {
        char self[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (length <= 0) {
            std::fprintf(stderr, "zqfactory: run: cannot find its own program: %s\n",
                         errorText(errno).c_str());
            *status = kExitServiceError;
            return false;
        }
        self[length] = '\0';
        std::vector<std::string> words = {
            self,
            "serve",
            "--name",
            mOptions.serve.name,
            "--store",
            mOptions.serve.store.empty() ? mTemporary + "/factory.db" : mOptions.serve.store,
            "--journal-size",
            std::to_string(mOptions.serve.journalLimit),
            "--seed",
            std::to_string(mOptions.serve.seed),
            "--ready-fd",
            std::to_string(kReadyFd)};
        for (const std::string& scenario : mOptions.serve.scenarios) {
            words.insert(words.end(), {"--scenario", scenario});
        }
        std::vector<char*> argv = argvOf(words);
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "zqfactory: run: cannot make a pipe: %s\n",
                         errorText(errno).c_str());
            *status = kExitServiceError;
            return false;
        }
        const pid_t parent = getpid();
        mService = fork();
        if (mService == 0) {
            // A group of its own, so that a terminal's Ctrl-C reaches the command alone and the
            // service is stopped after it; ended with `run` should `run` itself be killed.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(kExitServiceError);
            unblockInChild();
            // Its line on standard output would mix with the command's.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            if (ready[1] == kReadyFd) {
                fcntl(kReadyFd, F_SETFD, 0);
            } else {
                dup2(ready[1], kReadyFd);
            }
            execv(self, argv.data());
            std::fprintf(stderr, "zqfactory: run: cannot start %s: %s\n", self,
                         errorText(errno).c_str());
            _exit(kExitServiceError);
        }
        close(ready[1]);
        if (mService < 0) {
            close(ready[0]);
            std::fprintf(stderr, "zqfactory: run: cannot start the service: %s\n",
                         errorText(errno).c_str());
            *status = kExitServiceError;
            return false;
        }
        const bool served = waitUntilServing(ready[0], status);
        close(ready[0]);
        if (!served) stopService();
        return served;
    }

    bool waitUntilServing(int ready, int* status) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(mOptions.startTimeout));
        std::string said;
        for (;;) {
            int wait = -1;
            if (mOptions.startTimeout > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    std::fprintf(stderr,
                                 "zqfactory: run: the service did not start within %g s (raise "
                                 "--start-timeout, or give 0 to wait without limit)\n",
                                 mOptions.startTimeout);
                    *status = kExitTimeout;
                    return false;
                }
                wait = static_cast<int>(std::min<int64_t>(left.count() + 1, INT_MAX));
            }
            pollfd watched[2] = {{ready, POLLIN, 0}, {mSignals, POLLIN, 0}};
            if (poll(watched, 2, wait) < 0 && errno != EINTR) {
                *status = kExitServiceError;
                return false;
            }
            if ((watched[1].revents & POLLIN) != 0) {
                const int signal = takeSignal();
                if (signal != 0 && signal != SIGCHLD) {
                    *status = 128 + signal;
                    return false;
                }
            }
            if ((watched[0].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[256];
            const ssize_t got = read(ready, buffer, sizeof(buffer));
            if (got > 0) {
                said.append(buffer, static_cast<size_t>(got));
                if (said.find('\n') != std::string::npos) return true;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // Closed with nothing said: the service could not start, and said why.
            int waitStatus = 0;
            while (waitpid(mService, &waitStatus, 0) < 0 && errno == EINTR) {
            }
            mService = -1;
            *status = shellStatus(waitStatus);
            std::fprintf(stderr,
                         "zqfactory: run: the service could not start (exit status %d; its "
                         "reason is above)\n",
                         *status);
            return false;
        }
    }

    // One pending signal; 0 when none could be read.
    int takeSignal() {
        signalfd_siginfo info{};
        if (read(mSignals, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) return 0;
        mLastSignalCode = info.ssi_code;
        return static_cast<int>(info.ssi_signo);
    }

    // Runs the command to its end; its status.
    int runCommand() {
        std::vector<std::string> words = mCommand;
        std::vector<char*> argv = argvOf(words);
        const pid_t command = fork();
        if (command == 0) {
            unblockInChild();
            execvp(argv[0], argv.data());
            const int error = errno;
            std::fprintf(stderr, "zqfactory: run: cannot run %s: %s\n", argv[0],
                         errorText(error).c_str());
            _exit(error == ENOENT ? 127 : 126);
        }
        if (command < 0) {
            std::fprintf(stderr, "zqfactory: run: cannot start %s: %s\n", argv[0],
                         errorText(errno).c_str());
            return kExitServiceError;
        }
        for (;;) {
            const int signal = takeSignal();
            if (signal == SIGCHLD) {
                int waitStatus = 0;
                for (pid_t ended; (ended = waitpid(-1, &waitStatus, WNOHANG)) > 0;) {
                    if (ended == command) return shellStatus(waitStatus);
                    if (ended == mService) {
                        mService = -1;
                        std::fprintf(stderr,
                                     "zqfactory: run: the service ended during the command, "
                                     "with exit status %d\n",
                                     shellStatus(waitStatus));
                    }
                }
            } else if (signal != 0 && mLastSignalCode != SI_KERNEL) {
                // Sent to `run` alone; a terminal's Ctrl-C has reached the command already.
                kill(command, signal);
            }
        }
    }

    // Stops the service, if it still runs, and waits for it to end.
    void stopService() {
        if (mService <= 0) return;
        kill(mService, SIGTERM);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopMilliseconds);
        int waitStatus = 0;
        for (;;) {
            const pid_t ended = waitpid(mService, &waitStatus, WNOHANG);
            if (ended == mService || (ended < 0 && errno != EINTR)) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                std::fprintf(stderr, "zqfactory: run: the service did not stop; killed\n");
                kill(mService, SIGKILL);
                waitpid(mService, &waitStatus, 0);
                break;
            }
            pollfd watched = {mSignals, POLLIN, 0};
            if (poll(&watched, 1, static_cast<int>(left.count())) > 0) takeSignal();
        }
        mService = -1;
    }

    const RunOptions& mOptions;
    const std::vector<std::string> mCommand;
    std::string mTemporary;
    int mSignals = -1;
    int32_t mLastSignalCode = 0;
    pid_t mService = -1;
};

}  // namespace

int runCommand(const RunOptions& options, const std::vector<std::string>& command) {
    if (command.empty()) {
        std::fprintf(stderr,
                     "zqfactory: run needs a command after -- (zqfactory run -- COMMAND "
                     "[ARG...])\n");
        return kExitUsage;
    }
    Run run(options, command);
    return run.run();
}

}  // namespace zqfactory
