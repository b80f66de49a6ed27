// The processes of the many-clients rows, each started by the benchmark with the pipes of
// FanIn.h:
//
//   zq_bench_fanin_peer service NAME                       publishes a BenchService
//   zq_bench_fanin_peer binder-client NAME                 calls getFuseState on it
//   zq_bench_fanin_peer echo PATH REQUEST REPLY CLIENTS    one thread per connection, answering
//                                                          each REQUEST bytes with REPLY bytes
//   zq_bench_fanin_peer socket-client PATH REQUEST REPLY   the same bytes through the socket
//
// Each one may run on any of the CPUs the run was given (ZQ_BENCH_RUN_CPUS), whatever CPUs the
// benchmark that started it was kept on.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "BenchService.h"
#include "CallShapes.h"
#include "CpuPinning.h"
#include "FanIn.h"
#include "SocketPingPong.h"

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

using Clock = std::chrono::steady_clock;

// Peer::start blocks on this one byte before the benchmark starts the next process, so send it
// only once this peer can be used.
bool signalReady() { return sendAll(kResultFd, &kReady, 1); }

size_t sizeArgument(const char* text) {
    return static_cast<size_t>(std::strtoull(text, nullptr, 10));
}

// The braces zero the whole structure and the copy leaves the last byte alone, so the path stays
// terminated even when it is cut to fit.
sockaddr_un addressOf(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    return address;
}

// Phases of calls on command until the command pipe closes.
template <typename Exchange>
int callOnCommand(Exchange& exchange) {
    std::vector<uint32_t> latencies;
    // Room for 2,097,152 calls (8 MiB), so that up to that count no reallocation lands inside a
    // measured call. The clear() at each phase keeps this capacity.
    latencies.reserve(size_t{1} << 21);
    if (!signalReady()) return 1;
    uint64_t duration = 0;
    // A command is just the phase length as eight raw bytes of nanoseconds, the form
    // Peer::startPhase writes.
    while (receiveAll(kCommandFd, reinterpret_cast<char*>(&duration), sizeof(duration))) {
        latencies.clear();
        PhaseHeader header;
        const Clock::time_point start = Clock::now();
        const Clock::time_point end = start + std::chrono::nanoseconds(duration);
        Clock::time_point now = start;
        // The end of one call is also the start of the next, so each call costs one clock read and
        // the latencies take in the loop's own bookkeeping. The test comes last, so even a zero
        // duration yields one call.
        do {
            const Clock::time_point before = now;
            const bool answered = exchange();
            now = Clock::now();
            const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(now - before);
            // Nanoseconds in 32 bits reach about 4.29 s; a call of 5 s is recorded as 4294967295
            // instead of wrapping round to a small value.
            latencies.push_back(static_cast<uint32_t>(
                std::min<int64_t>(took.count(), std::numeric_limits<uint32_t>::max())));
            header.failures += answered ? 0 : 1;
        } while (now < end);
        header.calls = latencies.size();
        // Measured to the end of the last call, not to the deadline: if a 150 ms phase has its
        // last call finish at 152 ms, the rate is taken over 152 ms.
        header.elapsedNanoseconds = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
        // The header goes first because Peer::collect sizes its buffer from the call count in it.
        // Nothing is written during the phase, so pipe writes stay out of the latencies.
        if (!sendAll(kResultFd, reinterpret_cast<const char*>(&header), sizeof(header)) ||
            !sendAll(kResultFd, reinterpret_cast<const char*>(latencies.data()),
                     latencies.size() * sizeof(uint32_t))) {
            return 1;
        }
    }
    return 0;
}

int serveBinder(const char* name) {
    // Room for many clients' connections, for the rows of idle clients.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &files);
    auto service = ::ndk::SharedRefBase::make<BenchService>();
    if (AServiceManager_addService(service->asBinder().get(), name) != EX_NONE) {
        std::fprintf(stderr, "zq_bench_fanin_peer: cannot publish %s\n", name);
        return 1;
    }
    ABinderProcess_startThreadPool();
    if (!signalReady()) return 1;
    ABinderProcess_joinThreadPool();
    return 0;
}

int callBinder(const char* name) {
    ::ndk::SpAIBinder binder(AServiceManager_getService(name));
    std::shared_ptr<IZqFactoryInterface> client = IZqFactoryInterface::fromBinder(binder);
    FuseStateCall call;
    // One checked call before reporting ready shows that the service answers, and keeps the cost
    // of a first call out of the phases. The null test must stay first, as the call dereferences
    // the client.
    if (client == nullptr || !call.answered(call(*client))) {
        std::fprintf(stderr, "zq_bench_fanin_peer: no answer from %s\n", name);
        return 1;
    }
    auto exchange = [&] { return call.answered(call(*client)); };
    return callOnCommand(exchange);
}

// Takes ownership of fd. One buffer, as long as the larger message, serves both directions: a
// 100-byte request with a 40-byte reply needs 100 bytes. The loop ends once either transfer fails,
// as when the client hangs up.
void answerConnection(int fd, size_t requestBytes, size_t replyBytes) {
    std::vector<char> buffer(std::max(requestBytes, replyBytes), 0x5a);
    while (receiveAll(fd, buffer.data(), requestBytes) && sendAll(fd, buffer.data(), replyBytes)) {
    }
    close(fd);
}

int serveEcho(const char* path, size_t requestBytes, size_t replyBytes, int clients) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    // bind fails if the path already exists, even when nobody is listening on it.
    unlink(path);
    // Ready is sent only after listen, so a client may connect at once: it waits in the backlog,
    // which has room for every client, until accept4 takes it.
    if (listener < 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, clients) != 0 || !signalReady()) {
        std::fprintf(stderr, "zq_bench_fanin_peer: cannot listen at %s\n", path);
        return 1;
    }
    std::vector<std::thread> threads;
    // Exactly this many connections are accepted, one per client process. If accept4 fails, those
    // already accepted are still served to their end.
    for (int i = 0; i < clients; ++i) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        threads.emplace_back(answerConnection, fd, requestBytes, replyBytes);
    }
    // Each thread ends when its client disconnects, so this waits for the clients to go.
    for (std::thread& thread : threads) thread.join();
    close(listener);
    return 0;
}

int callEcho(const char* path, size_t requestBytes, size_t replyBytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        std::fprintf(stderr, "zq_bench_fanin_peer: cannot connect to %s\n", path);
        return 1;
    }
    std::vector<char> request(requestBytes, 0x5a);
    std::vector<char> reply(replyBytes);
    // One exchange is a whole request followed by a whole reply, in the sizes given to the echo
    // process; a differing size would leave one end waiting for bytes that never come.
    auto exchange = [&] {
        return sendAll(fd, request.data(), request.size()) &&
               receiveAll(fd, reply.data(), reply.size());
    };
    return callOnCommand(exchange);
}

}  // namespace
}  // namespace zq_bench

int main(int argc, char** argv) {
    // A benchmark killed half-way must not leave its peers behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 1;
    // Not every CPU: an affinity wider than the run's is taken as asked, and would measure the
    // rows on more CPUs than the run was given.
    zq_bench::useRunCpus();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "service" && argc == 3) return zq_bench::serveBinder(argv[2]);
    if (mode == "binder-client" && argc == 3) return zq_bench::callBinder(argv[2]);
    if (mode == "echo" && argc == 6) {
        return zq_bench::serveEcho(argv[2], zq_bench::sizeArgument(argv[3]),
                                   zq_bench::sizeArgument(argv[4]),
                                   static_cast<int>(zq_bench::sizeArgument(argv[5])));
    }
    if (mode == "socket-client" && argc == 5) {
        return zq_bench::callEcho(argv[2], zq_bench::sizeArgument(argv[3]),
                                  zq_bench::sizeArgument(argv[4]));
    }
    std::fprintf(stderr,
                 "usage: %s service NAME | binder-client NAME | echo PATH REQUEST REPLY CLIENTS |"
                 " socket-client PATH REQUEST REPLY\n",
                 argv[0]);
    return 2;
}
