// Many clients at once: 1, 4, 16 and 64 client processes calling getFuseState on one service
// process as fast as each can, against as many processes exchanging the same bytes with one
// echo process (a thread per connection). And what idle clients cost a service: its threads and
// resident memory with 10, 100 and 1000 connections open that call no more. The two sides take
// turns, phase by phase, so that other work on the machine falls on both alike. Every process may
// run on any of the CPUs the run was given (ZQ_BENCH_RUN_CPUS), not only the two its pairs are kept
// on.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CallShapes.h"
#include "CrossProcess.h"
#include "FanIn.h"
#include "SiblingProgram.h"
#include "SocketBytes.h"
#include "SocketPingPong.h"

extern char** environ;

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

constexpr const char* kServiceName = "zq-bench-fanin";
// Phases of each side per repetition, after one warm-up phase each that is not counted.
constexpr int kRounds = 4;
constexpr auto kPhase = std::chrono::milliseconds(150);
constexpr auto kWarmUp = std::chrono::milliseconds(50);

double loadAverage() {
    std::ifstream file("/proc/loadavg");
    double oneMinute = 0;
    file >> oneMinute;
    return oneMinute;
}

// The name of the service's socket in a runtime folder: the platform's, whatever the folder.
std::string serviceSocketName() {
    const std::string path = socketPathOf(kServiceName);
    return path.substr(path.find_last_of('/') + 1);
}

// A private runtime folder for the service and the echo socket, removed with what is in it.
class Folder {
public:
    Folder() {
        char path[] = "/tmp/zq-bench-fanin-XXXXXX";
        if (mkdtemp(path) != nullptr) mPath = path;
    }
    // With everything in it: the service's socket and lock file are named by the platform.
    ~Folder() {
        std::error_code ignored;
        if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// The same descriptor moved above the two a peer gets its pipes on, so that dup2 in the child
// always copies it (and so clears close-on-exec on the copy); -1 when it cannot be moved.
int aboveResultFd(int fd) {
    if (fd < 0 || fd > kResultFd) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kResultFd + 1);
    close(fd);
    return moved;
}

// One zq_bench_fanin_peer, with its command and result pipes.
class Peer {
public:
    // Null with the reason in `error` when it cannot be started or does not become ready.
    static std::unique_ptr<Peer> start(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment,
                                       std::string* error) {
        int command[2] = {-1, -1};
        int result[2] = {-1, -1};
        if (pipe2(command, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0) {
            for (int fd : {command[0], command[1], result[0], result[1]}) {
                if (fd >= 0) close(fd);
            }
            *error = "cannot make pipes";
            return nullptr;
        }
        for (int* fd : {&command[0], &command[1], &result[0], &result[1]}) *fd = aboveResultFd(*fd);
        const std::string program = besideThisExecutable("zq_bench_fanin_peer");
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        argv.reserve(arguments.size() + 2);
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        envp.reserve(environment.size() + 1);
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, command[0], kCommandFd);
        posix_spawn_file_actions_adddup2(&actions, result[1], kResultFd);
        pid_t pid = -1;
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(command[0]);
        close(result[1]);
        if (spawned != 0) {
            close(command[1]);
            close(result[0]);
            *error = "cannot start " + program;
            return nullptr;
        }
        std::unique_ptr<Peer> peer(new Peer(pid, command[1], result[0]));
        char ready = 0;
        if (!receiveAll(peer->mResults, &ready, 1) || ready != kReady) {
            *error = program + " " + arguments[0] + " did not become ready";
            return nullptr;
        }
        return peer;
    }

    ~Peer() {
        close(mCommands);
        close(mResults);
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t pid() const { return mPid; }

    bool startPhase(std::chrono::nanoseconds duration) {
        const auto nanoseconds = static_cast<uint64_t>(duration.count());
        return sendAll(mCommands, reinterpret_cast<const char*>(&nanoseconds), sizeof(nanoseconds));
    }

    bool collect(PhaseHeader* header, std::vector<uint32_t>* latencies) {
        if (!receiveAll(mResults, reinterpret_cast<char*>(header), sizeof(*header))) return false;
        const size_t first = latencies->size();
        latencies->resize(first + header->calls);
        return receiveAll(mResults, reinterpret_cast<char*>(latencies->data() + first),
                          header->calls * sizeof(uint32_t));
    }

private:
    Peer(pid_t pid, int commands, int results)
        : mPid(pid), mCommands(commands), mResults(results) {}

    const pid_t mPid;
    const int mCommands;
    const int mResults;
};

// What one side did over its counted phases.
struct Tally {
    double callsPerSecond = 0;  // summed over the phases
    int phases = 0;
    uint64_t failures = 0;
    std::vector<uint32_t> latencies;

    void report(benchmark::State& state, const std::string& prefix) {
        if (phases == 0 || latencies.empty()) return;
        state.counters[prefix + "calls_per_s"] = callsPerSecond / phases;
        for (const auto& [fraction, name] : {std::pair<double, const char*>{0.50, "p50_us"},
                                             std::pair<double, const char*>{0.99, "p99_us"}}) {
            const auto rank =
                static_cast<size_t>(fraction * static_cast<double>(latencies.size() - 1));
            std::nth_element(latencies.begin(),
                             latencies.begin() + static_cast<std::ptrdiff_t>(rank),
                             latencies.end());
            state.counters[prefix + name] = latencies[rank] / 1000.0;
        }
    }
};

// One server process and its client processes.
class Side {
public:
    Side(std::unique_ptr<Peer> server, std::vector<std::unique_ptr<Peer>> clients)
        : mServer(std::move(server)), mClients(std::move(clients)) {}

    ~Side() {
        // Clients first, so that none sees its server go away mid-call.
        mClients.clear();
        mServer.reset();
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    // One phase of every client at once; counted into `tally` when given.
    bool run(std::chrono::nanoseconds duration, Tally* tally) {
        for (auto& client : mClients) {
            if (!client->startPhase(duration)) return false;
        }
        std::vector<uint32_t> discarded;
        bool collected = true;
        for (auto& client : mClients) {
            PhaseHeader header;
            if (!client->collect(&header, tally != nullptr ? &tally->latencies : &discarded)) {
                collected = false;
                continue;
            }
            if (tally != nullptr && header.elapsedNanoseconds > 0) {
                tally->callsPerSecond += static_cast<double>(header.calls) * 1e9 /
                                         static_cast<double>(header.elapsedNanoseconds);
                tally->failures += header.failures;
            }
        }
        if (tally != nullptr) ++tally->phases;
        return collected;
    }

private:
    std::unique_ptr<Peer> mServer;
    std::vector<std::unique_ptr<Peer>> mClients;
};

std::unique_ptr<Side> startSide(const std::vector<std::string>& serverArguments,
                                const std::vector<std::string>& clientArguments, int clients,
                                const std::vector<std::string>& environment, std::string* error) {
    std::unique_ptr<Peer> server = Peer::start(serverArguments, environment, error);
    if (server == nullptr) return nullptr;
    std::vector<std::unique_ptr<Peer>> started;
    started.reserve(static_cast<size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        started.push_back(Peer::start(clientArguments, environment, error));
        if (started.back() == nullptr) return nullptr;
    }
    return std::make_unique<Side>(std::move(server), std::move(started));
}

// The environment of the peers: this one, with the private runtime folder and without the CPU
// placement of the measured pairs.
std::vector<std::string> peerEnvironment(const std::string& folder) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("BINDER_HOST_RUNTIME_DIR=", 0) == 0 ||
            text.rfind("ZQ_BENCH_CPUS=", 0) == 0) {
            continue;
        }
        environment.push_back(text);
    }
    environment.push_back("BINDER_HOST_RUNTIME_DIR=" + folder);
    return environment;
}

// The bytes of one getFuseState call each way, measured once per run.
const SocketBytes* fuseStateSocketBytes(std::string* error) {
    static SocketBytes bytes;
    static std::string failure;
    static const bool measured = [] {
        std::unique_ptr<ServerProcess> server = ServerProcess::start(&failure);
        if (server == nullptr) return false;
        FuseStateCall call;
        return measureSocketBytes(
            *server, [&call](IZqFactoryInterface& target) { return call.answered(call(target)); },
            &bytes, &failure);
    }();
    if (!measured) {
        *error = failure;
        return nullptr;
    }
    return &bytes;
}

void manyClients(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    std::string error;
    const SocketBytes* bytes = fuseStateSocketBytes(&error);
    Folder folder;
    if (bytes == nullptr || folder.path().empty()) {
        state.SkipWithError(bytes == nullptr ? error.c_str() : "cannot make a runtime folder");
        return;
    }
    const std::vector<std::string> environment = peerEnvironment(folder.path());
    const std::string echoPath = folder.path() + "/echo";
    const std::string request = std::to_string(bytes->request);
    const std::string reply = std::to_string(bytes->reply);
    std::unique_ptr<Side> ours = startSide(
        {"service", kServiceName}, {"binder-client", kServiceName}, clients, environment, &error);
    std::unique_ptr<Side> sockets =
        ours == nullptr
            ? nullptr
            : startSide({"echo", echoPath, request, reply, std::to_string(clients)},
                        {"socket-client", echoPath, request, reply}, clients, environment, &error);
    if (ours == nullptr || sockets == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    const double load = loadAverage();
    Tally oursTally;
    Tally socketTally;
    bool ran = ours->run(kWarmUp, nullptr) && sockets->run(kWarmUp, nullptr);
    for (auto _ : state) {
        for (int round = 0; ran && round < kRounds; ++round) {
            ran = ours->run(kPhase, &oursTally) && sockets->run(kPhase, &socketTally);
        }
    }
    if (!ran || oursTally.failures + socketTally.failures > 0) {
        state.SkipWithError("a client failed or got a wrong answer");
        return;
    }
    oursTally.report(state, "");
    socketTally.report(state, "base_");
    state.counters["clients"] = clients;
    state.counters["load1"] = load;
    state.counters["request_bytes"] = static_cast<double>(bytes->request);
    state.counters["reply_bytes"] = static_cast<double>(bytes->reply);
}

// A value of the process's /proc status ("Threads", "VmRSS" in KiB), or -1.
double statusValue(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::strtod(line.c_str() + key.size() + 1, nullptr);
    }
    return -1;
}

// One connection to the service that has called once and calls no more: it reads the service's
// first frame, offers no transaction buffer of its own, and pings the service's root.
int idleConnection(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    // The service's HELLO: its header and slot, and the descriptor of its buffer, let go.
    uint32_t hello[4];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec piece{hello, sizeof(hello)};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const bool read = recvmsg(fd, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC) == sizeof(hello);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        int buffer = -1;
        std::memcpy(&buffer, CMSG_DATA(header), sizeof(buffer));
        close(buffer);
    }
    constexpr uint32_t kPing = ('_' << 24) | ('P' << 16) | ('N' << 8) | 'G';
    // Our HELLO with no buffer; then a ping: call 1 to handle 0, no data, no objects.
    const uint32_t frames[] = {8, 5, 0xffffffff, 0, 36, 1, 1, 0, 0, 0, 0, kPing, 0, 0, 0};
    // Its reply: the header, the call id, the status, no data and no objects.
    uint32_t reply[7];
    if (!read || !sendAll(fd, reinterpret_cast<const char*>(frames), sizeof(frames)) ||
        !receiveAll(fd, reinterpret_cast<char*>(reply), sizeof(reply))) {
        close(fd);
        return -1;
    }
    return fd;
}

void idleConnections(benchmark::State& state) {
    const auto connections = static_cast<size_t>(state.range(0));
    // Room for the connections' descriptors, here and in the service.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &files);
    Folder folder;
    if (folder.path().empty()) {
        state.SkipWithError("cannot make a runtime folder");
        return;
    }
    std::vector<std::string> environment = peerEnvironment(folder.path());
    environment.push_back("BINDER_HOST_MAX_CONNECTIONS=4096");
    std::string error;
    std::unique_ptr<Peer> service = Peer::start({"service", kServiceName}, environment, &error);
    if (service == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string path = folder.path() + "/" + serviceSocketName();
    for (auto _ : state) {
        // What it has with one connection, that called once, gone.
        const int first = idleConnection(path);
        if (first < 0) {
            state.SkipWithError("the service does not answer");
            return;
        }
        close(first);
        // A binder thread that served stays on its connection a while after.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double baseThreads = statusValue(service->pid(), "Threads");
        const double baseRss = statusValue(service->pid(), "VmRSS");
        std::vector<int> open;
        open.reserve(connections);
        for (size_t i = 0; i < connections; ++i) {
            const int fd = idleConnection(path);
            if (fd < 0) break;
            open.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        state.counters["threads"] = statusValue(service->pid(), "Threads");
        state.counters["rss_kib"] = statusValue(service->pid(), "VmRSS");
        state.counters["base_threads"] = baseThreads;
        state.counters["base_rss_kib"] = baseRss;
        state.counters["connections"] = static_cast<double>(open.size());
        for (int fd : open) close(fd);
        if (open.size() != connections) state.SkipWithError("a connection was refused");
    }
}

[[maybe_unused]] const bool kRegistered = [] {
    // One iteration is kRounds phases of each side; the counters hold the figures.
    benchmark::RegisterBenchmark("fanin/paired/getFuseState", manyClients)
        ->Arg(1)
        ->Arg(4)
        ->Arg(16)
        ->Arg(64)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("idle/connections", idleConnections)
        ->Arg(10)
        ->Arg(100)
        ->Arg(1000)
        ->Iterations(1)
        ->UseRealTime();
    return true;
}();

}  // namespace
}  // namespace zq_bench
