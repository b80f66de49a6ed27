// The command line at a station's pace: 1000 getFuseState calls through one `zqfactory batch`
// (one process, one connection) against 1000 `zqfactory call` processes, both answered by one
// `zqfactory serve`; one `zqfactory call` from start to exit against a C program that only
// connects to the service's socket; and `zqfactory serve` on an existing store from start to its
// first answer against a C server's. The two sides of each row take turns within a repetition.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <android/binder_manager.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

#include "CpuPinning.h"
#include "CrossProcess.h"
#include "SiblingProgram.h"

extern char** environ;

namespace zq_bench {
namespace {

constexpr int kCalls = 1000;
// ZQ_BENCH_ZQFACTORY names another build of the tool, to set one against the other.
std::string toolPath() {
    const char* other = std::getenv("ZQ_BENCH_ZQFACTORY");
    return other != nullptr && *other != '\0' ? other : ZQFACTORY_PATH;
}
const std::string kTool = toolPath();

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

// Waits for the first line a program writes to `fd`; false when it ends without one.
bool lineFrom(int fd) {
    char c = 0;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') return true;
    }
    return false;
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
        mReady = mPid > 0 && lineFrom(ready[0]);
        close(ready[0]);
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
    const std::string& folder() const { return mFolder; }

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

constexpr int kStarts = 200;

double callsSeconds(bool* ok) {
    const auto start = Clock::now();
    for (int i = 0; i < kStarts; ++i) {
        *ok = succeeds(spawn({kTool, "call", "--name", "bench", "getFuseState"}, "")) && *ok;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double connectsSeconds(const std::string& probe, const std::string& socket, bool* ok) {
    const auto start = Clock::now();
    for (int i = 0; i < kStarts; ++i) *ok = succeeds(spawn({probe, socket}, "")) && *ok;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One `zqfactory call getFuseState` process, start to exit, against a C program that connects to
// the same socket and exits: the floor for any process that reaches the service.
void BM_CliCallAgainstConnect(benchmark::State& state) {
    static Simulator simulator;
    if (!simulator.ready()) {
        state.SkipWithError("zqfactory serve did not start");
        return;
    }
    const std::string probe = besideThisExecutable("zq_bench_connect_probe");
    const std::string socket = socketPathOf(
        (std::string(
             ::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface::descriptor) +
         "/bench")
            .c_str());
    static int turn = 0;
    for (auto _ : state) {
        bool ok = true;
        double calls = 0;
        double connects = 0;
        if (turn++ % 2 == 0) {
            calls = callsSeconds(&ok);
            connects = connectsSeconds(probe, socket, &ok);
        } else {
            connects = connectsSeconds(probe, socket, &ok);
            calls = callsSeconds(&ok);
        }
        if (!ok) {
            state.SkipWithError("a zqfactory call or a connect failed");
            return;
        }
        state.SetIterationTime(calls);
        state.counters["call_us"] = calls * 1e6 / kStarts;
        state.counters["connect_us"] = connects * 1e6 / kStarts;
    }
}
BENCHMARK(BM_CliCallAgainstConnect)
    ->Name("cli/call-vs-connect/getFuseState")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Starts `args`, waits for its first line, then has `answer` get one answer from it; the time
// from the start to that answer, or a negative one on failure. The program is then stopped.
template <typename Answer>
double secondsToFirstAnswer(const std::vector<std::string>& args, Answer&& answer) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    const auto start = Clock::now();
    const pid_t pid = spawn(args, "", ready[1]);
    close(ready[1]);
    const bool answered = pid > 0 && lineFrom(ready[0]) && answer();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(ready[0]);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return answered ? seconds : -1;
}

// `name` as `serve --name` takes it: the instance of the interface.
bool oneGetFuseState(const std::string& name) {
    using ::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface;
    const std::string service = std::string(IZqFactoryInterface::descriptor) + "/" + name;
    std::shared_ptr<IZqFactoryInterface> factory = IZqFactoryInterface::fromBinder(
        ::ndk::SpAIBinder(AServiceManager_checkService(service.c_str())));
    int32_t state = 0;
    return factory != nullptr && factory->getFuseState(&state).isOk();
}

bool oneByteFrom(const std::string& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    char byte = 1;
    const bool ok = fd >= 0 &&
                    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                    write(fd, &byte, 1) == 1 && read(fd, &byte, 1) == 1;
    if (fd >= 0) close(fd);
    return ok;
}

// `zqfactory serve` on a store an earlier serve left behind, from its start to the answer of
// its first call, against a C server that listens, says so and answers one byte.
void BM_ServeFirstAnswer(benchmark::State& state) {
    static Simulator simulator;
    if (!simulator.ready()) {
        state.SkipWithError("zqfactory serve did not start");
        return;
    }
    const std::string store = simulator.folder() + "/existing.db";
    const std::vector<std::string> serve = {kTool, "serve", "--name", "first", "--store", store};
    const std::string server = besideThisExecutable("zq_bench_trivial_server");
    const std::string socket = simulator.folder() + "/run/trivial";
    // The first start makes the store; the timed ones find it.
    if (secondsToFirstAnswer(serve, [] { return oneGetFuseState("first"); }) < 0) {
        state.SkipWithError("zqfactory serve did not answer");
        return;
    }
    constexpr int kRounds = 20;
    for (auto _ : state) {
        double ours = 0;
        double base = 0;
        for (int round = 0; round < kRounds; ++round) {
            const bool oursFirst = round % 2 == 0;
            double a = 0;
            double b = 0;
            auto runOurs = [&] {
                a = secondsToFirstAnswer(serve, [] { return oneGetFuseState("first"); });
            };
            auto runBase = [&] {
                b = secondsToFirstAnswer({server, socket}, [&] { return oneByteFrom(socket); });
            };
            if (oursFirst) {
                runOurs();
                runBase();
            } else {
                runBase();
                runOurs();
            }
            if (a < 0 || b < 0) {
                state.SkipWithError("a service did not answer");
                return;
            }
            ours += a;
            base += b;
        }
        state.SetIterationTime(ours / kRounds);
        state.counters["serve_us"] = ours * 1e6 / kRounds;
        state.counters["trivial_us"] = base * 1e6 / kRounds;
    }
}
BENCHMARK(BM_ServeFirstAnswer)
    ->Name("cli/serve-first-answer")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zq_bench
