// The command line at a station's pace: 1000 getFuseState calls through one `zqfactory batch`
// (one process, one connection) against 1000 `zqfactory call` processes, both answered by one
// `zqfactory serve`. The two sides take turns, in both orders, within each repetition.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CpuPinning.h"

extern char** environ;

namespace zq_bench {
namespace {

constexpr int kCalls = 1000;
const std::string kTool = ZQFACTORY_PATH;

// Starts a program with standard input from `input` (or /dev/null) and its output discarded;
// -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args, const std::string& input, int outputFd = -1) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                     input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool succeeds(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A simulator on a fresh store in a private runtime folder, for the life of the benchmark.
class Simulator {
public:
    Simulator() {
        char path[] = "/tmp/zq-bench-cli-XXXXXX";
        if (mkdtemp(path) == nullptr) return;
        mFolder = path;
        // Read by every zqfactory process started from here.
        setenv("BINDER_HOST_RUNTIME_DIR", (mFolder + "/run").c_str(), 1);
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        mPid = spawn({kTool, "serve", "--name", "bench", "--store", mFolder + "/factory.db"}, "",
                     ready[1]);
        close(ready[1]);
        // The service prints one line once it is published.
        char c = 0;
        while (mPid > 0 && read(ready[0], &c, 1) == 1 && c != '\n') {
        }
        close(ready[0]);
        mReady = mPid > 0 && c == '\n';
        const CpuPair& cpus = benchCpus();
        if (mReady && cpus.pinned()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpus.server, &set);
            sched_setaffinity(mPid, sizeof(set), &set);
        }
        mBatchInput = mFolder + "/batch.jsonl";
        std::ofstream lines(mBatchInput);
        for (int i = 0; i < kCalls; ++i) lines << "{\"method\": \"getFuseState\"}\n";
    }
    ~Simulator() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        if (!mFolder.empty()) std::filesystem::remove_all(mFolder);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool ready() const { return mReady; }
    const std::string& batchInput() const { return mBatchInput; }

private:
    std::string mFolder;
    std::string mBatchInput;
    pid_t mPid = -1;
    bool mReady = false;
};

using Clock = std::chrono::steady_clock;

double batchSeconds(const Simulator& simulator, bool* ok) {
    const auto start = Clock::now();
    *ok = succeeds(spawn({kTool, "batch", "--name", "bench"}, simulator.batchInput())) && *ok;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double processesSeconds(bool* ok) {
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        *ok = succeeds(spawn({kTool, "call", "--name", "bench", "getFuseState"}, "")) && *ok;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CliBatchAgainstProcesses(benchmark::State& state) {
    static Simulator simulator;
    if (!simulator.ready()) {
        state.SkipWithError("zqfactory serve did not start");
        return;
    }
    static int turn = 0;
    for (auto _ : state) {
        bool ok = true;
        double batch = 0;
        double processes = 0;
        // Either side first, alternately, so that neither always follows the other.
        if (turn++ % 2 == 0) {
            batch = batchSeconds(simulator, &ok);
            processes = processesSeconds(&ok);
        } else {
            processes = processesSeconds(&ok);
            batch = batchSeconds(simulator, &ok);
        }
        if (!ok) {
            state.SkipWithError("a zqfactory call failed");
            return;
        }
        state.SetIterationTime(batch);
        state.counters["batch_call_us"] = batch * 1e6 / kCalls;
        state.counters["process_call_us"] = processes * 1e6 / kCalls;
    }
}
BENCHMARK(BM_CliBatchAgainstProcesses)
    ->Name("cli/batch-vs-processes/getFuseState")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zq_bench
