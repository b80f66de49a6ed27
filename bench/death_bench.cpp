// An idle peer's death: how long after the peer's end of the socket closes the death recipient
// of a binder it handed us runs, while nothing is being called. Against the same socket hang-up
// seen by a thread waiting in poll. The two take turns, one death each.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_process.h>
#include <binder_host/socket.h>

namespace zq_bench {
namespace {

using Clock = std::chrono::steady_clock;

// When the death was seen, handed from the thread that saw it.
class Notice {
public:
    void seen() {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mMutex);
        mAt = now;
        mSeen = true;
        mChanged.notify_all();
    }
    Clock::time_point wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mSeen; });
        mSeen = false;
        return mAt;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mSeen = false;
    Clock::time_point mAt;
};

double microseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

// The socket's hang-up, seen by a thread already waiting in poll for it.
double socketHangUp() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    Notice notice;
    std::atomic<bool> waiting{false};
    std::thread watcher([&] {
        pollfd socket{ends[0], POLLIN | POLLRDHUP, 0};
        waiting = true;
        while (poll(&socket, 1, -1) < 0) {
        }
        notice.seen();
    });
    while (!waiting) std::this_thread::yield();
    // The thread is in poll by now, as the platform's watcher is in its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Clock::time_point closed = Clock::now();
    close(ends[1]);
    const Clock::time_point seen = notice.wait();
    watcher.join();
    close(ends[0]);
    return microseconds(seen - closed);
}

// The peer's end closes while a death recipient is linked and no call is under way.
double idleDeath() {
    // Deaths are told on binder threads, as on a device.
    ABinderProcess_startThreadPool();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    static Notice notice;
    static AIBinder_DeathRecipient* recipient =
        AIBinder_DeathRecipient_new([](void*) { notice.seen(); });
    // The other end's first frame: it offers no transaction buffer.
    const uint32_t hello[4] = {8, 5, 0xffffffff, 0};
    if (write(ends[1], hello, sizeof(hello)) != static_cast<ssize_t>(sizeof(hello))) return 0;
    ::ndk::SpAIBinder remote(AIBinder_Host_connectSocket(ends[0]));
    if (AIBinder_linkToDeath(remote.get(), recipient, nullptr) != STATUS_OK) {
        close(ends[1]);
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Clock::time_point closed = Clock::now();
    close(ends[1]);
    const Clock::time_point seen = notice.wait();
    return microseconds(seen - closed);
}

double percentile(std::vector<double>* values, double fraction) {
    const auto rank = static_cast<size_t>(fraction * static_cast<double>(values->size() - 1));
    const auto middle = values->begin() + static_cast<std::ptrdiff_t>(rank);
    std::nth_element(values->begin(), middle, values->end());
    return (*values)[rank];
}

void idleDeathAgainstHangUp(benchmark::State& state) {
    std::vector<double> ours;
    std::vector<double> base;
    for (auto _ : state) {
        // In turns, each side first half the time.
        if (ours.size() % 2 == 0) {
            ours.push_back(idleDeath());
            base.push_back(socketHangUp());
        } else {
            base.push_back(socketHangUp());
            ours.push_back(idleDeath());
        }
    }
    if (ours.empty()) return;
    state.counters["p50_us"] = percentile(&ours, 0.50);
    state.counters["p99_us"] = percentile(&ours, 0.99);
    state.counters["base_p50_us"] = percentile(&base, 0.50);
    state.counters["base_p99_us"] = percentile(&base, 0.99);
}

[[maybe_unused]] const bool kRegistered = [] {
    benchmark::RegisterBenchmark("death/paired/idle", idleDeathAgainstHangUp)->Iterations(200);
    return true;
}();

}  // namespace
}  // namespace zq_bench
