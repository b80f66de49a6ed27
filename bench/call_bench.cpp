// Calls: through the proxy and the dispatcher on the calling thread (a local binder), against
// the plain virtual call on the implementation; through a remote binder served on a binder
// thread, against a bare handoff of a 64-byte message to another thread and back; and to a
// service in another process, against the same message through a socket and back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>
#include <android/binder_auto_utils.h>
#include <binder_host/remote.h>

#include "BenchService.h"
#include "CallShapes.h"
#include "CpuPinning.h"
#include "CrossProcess.h"
#include "Echo.h"

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

using Clock = std::chrono::steady_clock;

// One call is made and checked before timing, so a row never measures a call that fails.
template <typename Call>
bool checkedOnce(benchmark::State& state, Call& call, IZqFactoryInterface& target) {
    ::ndk::ScopedAStatus status = call(target);
    if (call.answered(status)) return true;
    state.SkipWithError(("unexpected answer: " + status.getDescription()).c_str());
    return false;
}

template <typename Call>
void timedCalls(benchmark::State& state, IZqFactoryInterface& target) {
    Call call;
    if (!checkedOnce(state, call, target)) return;
    for (auto _ : state) {
        ::ndk::ScopedAStatus status = call(target);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(call.result);
    }
}

// A proxy on the service's own binder: the transaction runs the dispatcher on this thread, so
// the figure is the proxy, the platform's transaction path and the dispatcher, with no hop.
template <typename Call>
void proxyCall(benchmark::State& state) {
    auto service = ::ndk::SharedRefBase::make<BenchService>();
    auto proxy = ::ndk::SharedRefBase::make<BpZqFactoryInterface>(service->asBinder());
    timedCalls<Call>(state, *proxy);
}

template <typename Call>
void directCall(benchmark::State& state) {
    std::shared_ptr<IZqFactoryInterface> service = ::ndk::SharedRefBase::make<BenchService>();
    // Keeps the compiler from seeing the object's type and calling it without the virtual call.
    benchmark::DoNotOptimize(service);
    timedCalls<Call>(state, *service);
}

// Per-call latencies as counters, in microseconds: the median and the tail of this run.
void reportLatencies(benchmark::State& state, const std::string& prefix,
                     std::vector<double>* nanoseconds) {
    if (nanoseconds->empty()) return;
    auto percentile = [&](double fraction) {
        const auto last = static_cast<double>(nanoseconds->size() - 1);
        const auto rank = static_cast<size_t>(fraction * last);
        const auto middle = nanoseconds->begin() + static_cast<std::ptrdiff_t>(rank);
        std::nth_element(nanoseconds->begin(), middle, nanoseconds->end());
        return (*nanoseconds)[rank] / 1000.0;
    };
    state.counters[prefix + "p50_us"] = percentile(0.50);
    state.counters[prefix + "p99_us"] = percentile(0.99);
}

template <typename Body>
void timeOne(std::vector<double>* nanoseconds, Body&& body) {
    const Clock::time_point start = Clock::now();
    body();
    const Clock::time_point end = Clock::now();
    nanoseconds->push_back(std::chrono::duration<double, std::nano>(end - start).count());
}

// The call and its baseline take turns in blocks, so that load coming and going on a shared
// machine falls on both alike; blocks rather than single turns keep the tail of one side's
// work from landing on the other's wake-up. Each call and each baseline is timed on its own.
constexpr benchmark::IterationCount kBlock = 64;

template <typename Call, typename Baseline>
void callsAgainst(benchmark::State& state, IZqFactoryInterface& client, Baseline&& baseline) {
    Call call;
    if (!checkedOnce(state, call, client)) return;
    std::vector<double> calls;
    std::vector<double> baselines;
    calls.reserve(static_cast<size_t>(state.max_iterations + kBlock));
    baselines.reserve(static_cast<size_t>(state.max_iterations + kBlock));
    while (state.KeepRunningBatch(kBlock)) {
        for (benchmark::IterationCount i = 0; i < kBlock; ++i) {
            timeOne(&calls, [&] {
                ::ndk::ScopedAStatus status = call(client);
                benchmark::DoNotOptimize(status);
            });
        }
        for (benchmark::IterationCount i = 0; i < kBlock; ++i) timeOne(&baselines, baseline);
    }
    reportLatencies(state, "", &calls);
    reportLatencies(state, "base_", &baselines);
}

// A remote binder of this process: the request is copied out, served on a binder thread
// (pinned to the serving CPU on its first call) and the reply copied back. Its baseline, the
// handoff, is served on the same CPU.
template <typename Call>
void remoteCallAgainstHandoff(benchmark::State& state) {
    auto service = ::ndk::SharedRefBase::make<PinningBenchService>(benchCpus().server);
    ::ndk::SpAIBinder remote(AIBinder_Host_newRemote(service->asBinder().get()));
    std::shared_ptr<IZqFactoryInterface> client = IZqFactoryInterface::fromBinder(remote);
    if (client == nullptr || !client->isRemote()) {
        state.SkipWithError("no proxy for the remote binder");
        return;
    }
    Echo echo(benchCpus().server);
    char message[Echo::kMessageSize];
    char answer[Echo::kMessageSize];
    std::memset(message, 0x5a, sizeof(message));
    callsAgainst<Call>(state, *client, [&] {
        echo.roundTrip(message, answer);
        benchmark::DoNotOptimize(answer);
    });
}

double threadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// A service in another process, over the platform's transport; its baseline is the same
// 64-byte message through a Unix stream socket to another process and back.
template <typename Call>
void crossProcessCallAgainstSocket(benchmark::State& state) {
    std::string error;
    std::unique_ptr<ServerProcess> server = ServerProcess::start(&error);
    if (server == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::shared_ptr<IZqFactoryInterface> client = IZqFactoryInterface::fromBinder(server->binder());
    std::unique_ptr<SocketEcho> echo = SocketEcho::start(benchCpus().server);
    if (client == nullptr || echo == nullptr) {
        state.SkipWithError(client == nullptr ? "no proxy for the service" : "no echo process");
        return;
    }
    char message[SocketEcho::kMessageSize];
    char answer[SocketEcho::kMessageSize];
    std::memset(message, 0x5a, sizeof(message));
    callsAgainst<Call>(state, *client, [&] {
        echo->roundTrip(message, answer);
        benchmark::DoNotOptimize(answer);
    });
    // CPU time per call on both ends, untimed, over calls one after another: what polling the
    // socket before blocking (BINDER_HOST_POLL_MICROSECONDS) costs.
    constexpr int kCpuCalls = 5000;
    Call call;
    const double serverBefore = server->cpuMicroseconds();
    const double clientBefore = threadCpuMicroseconds();
    for (int i = 0; i < kCpuCalls; ++i) {
        ::ndk::ScopedAStatus status = call(*client);
        benchmark::DoNotOptimize(status);
    }
    state.counters["cpu_us_per_call"] =
        (threadCpuMicroseconds() - clientBefore + server->cpuMicroseconds() - serverBefore) /
        kCpuCalls;
}

template <typename Call>
void registerLocalRows() {
    benchmark::RegisterBenchmark((std::string("call/proxy/") + Call::kName).c_str(),
                                 proxyCall<Call>);
    benchmark::RegisterBenchmark((std::string("call/direct/") + Call::kName).c_str(),
                                 directCall<Call>);
}

bool registerAll() {
    registerLocalRows<FuseStateCall>();
    registerLocalRows<DdrTestCall>();
    registerLocalRows<FmdDataCall>();
    registerLocalRows<ErrorCall>();

    // Each iteration is one remote call and one handoff; the counters hold their latencies.
    benchmark::RegisterBenchmark("hop/paired/getFuseState", remoteCallAgainstHandoff<FuseStateCall>)
        ->UseRealTime();
    benchmark::RegisterBenchmark("hop/paired/rtDDRTest", remoteCallAgainstHandoff<DdrTestCall>)
        ->UseRealTime();

    benchmark::RegisterBenchmark("xproc/paired/getFuseState",
                                 crossProcessCallAgainstSocket<FuseStateCall>)
        ->UseRealTime();
    benchmark::RegisterBenchmark("xproc/paired/rtDDRTest",
                                 crossProcessCallAgainstSocket<DdrTestCall>)
        ->UseRealTime();
    return true;
}

[[maybe_unused]] const bool kRegistered = registerAll();

}  // namespace
}  // namespace zq_bench
