// The process's work queue and its binder threads, and the poll they wait on, on their own:
// work waits for a binder thread (or for the process to handle its polled commands), and the
// poll hands each armed socket's event to one thread once.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <android/binder_process.h>

#include "process/BinderThreads.h"
#include "process/PollSet.h"

namespace zq_test {
namespace {

using namespace std::chrono_literals;
using binder_host::BinderJob;
using binder_host::PollSet;
using binder_host::PollTarget;

class RecordedJob final : public BinderJob {
public:
    void run() override {
        onBinderThread = binder_host::onBinderThread();
        thread = std::this_thread::get_id();
        ran = true;
    }
    std::atomic<bool> ran{false};
    std::atomic<bool> onBinderThread{false};
    std::atomic<std::thread::id> thread{};
};

bool readable(int fd) {
    pollfd polled{fd, POLLIN, 0};
    return poll(&polled, 1, 0) > 0;
}

bool becomesTrue(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A process with no binder thread keeps its work until it handles its polled commands, which
// it learns of from its descriptor, as the NDK documents.
TEST(BinderThreads, WorkWaitsForTheProcessToHandleItsPolledCommands) {
    int fd = -1;
    ASSERT_EQ(ABinderProcess_setupPolling(&fd), STATUS_OK);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    RecordedJob job;
    binder_host::queueBinderWork(&job);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(job.ran.load());
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(ABinderProcess_handlePolledCommands(), STATUS_OK);
    EXPECT_TRUE(job.ran.load());
    EXPECT_EQ(job.thread.load(), std::this_thread::get_id());
    EXPECT_TRUE(job.onBinderThread.load());
    EXPECT_FALSE(binder_host::onBinderThread());
    EXPECT_FALSE(readable(fd));
    EXPECT_FALSE(ABinderProcess_isThreadPoolStarted());
}

TEST(BinderThreads, WorkQueuedBeforeThePoolStartsRunsOnItsThreads) {
    RecordedJob before;
    binder_host::queueBinderWork(&before);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(before.ran.load());
    EXPECT_FALSE(ABinderProcess_isThreadPoolStarted());
    ABinderProcess_startThreadPool();
    EXPECT_TRUE(ABinderProcess_isThreadPoolStarted());
    EXPECT_TRUE(becomesTrue([&] { return before.ran.load(); }));
    RecordedJob after;
    binder_host::queueBinderWork(&after);
    EXPECT_TRUE(becomesTrue([&] { return after.ran.load(); }));
    for (const RecordedJob* job : {&before, &after}) {
        EXPECT_TRUE(job->onBinderThread.load());
        EXPECT_NE(job->thread.load(), std::this_thread::get_id());
    }
}

// Runs until let go.
class HeldJob final : public BinderJob {
public:
    void run() override {
        ++running;
        while (!letGo.load()) std::this_thread::sleep_for(1ms);
        --running;
    }
    static std::atomic<int> running;
    static std::atomic<bool> letGo;
};
std::atomic<int> HeldJob::running{0};
std::atomic<bool> HeldJob::letGo{false};

// The pool's maximum cannot go below the threads it has started already, the one the start
// made aside.
TEST(BinderThreads, ThePoolsMaximumCannotGoBelowTheThreadsStarted) {
    ABinderProcess_startThreadPool();
    HeldJob jobs[3];
    for (HeldJob& job : jobs) binder_host::queueBinderWork(&job);
    ASSERT_TRUE(becomesTrue([] { return HeldJob::running.load() == 3; }));
    // Three serve, and one more waits for what comes next.
    EXPECT_FALSE(ABinderProcess_setThreadPoolMaxThreadCount(0));
    EXPECT_FALSE(ABinderProcess_setThreadPoolMaxThreadCount(1));
    EXPECT_TRUE(ABinderProcess_setThreadPoolMaxThreadCount(15));
    HeldJob::letGo.store(true);
    EXPECT_TRUE(becomesTrue([] { return HeldJob::running.load() == 0; }));
}

class CountedTarget final : public PollTarget {
public:
    void pollReady() override { ++ready; }
    void serveRunsLong() override {}
    std::atomic<int> ready{0};
};

// An armed socket's event goes to one waiting thread once; the socket says nothing more until
// it is armed again, however much it holds.
TEST(PollSet, AnArmedSocketGivesOneEventUntilArmedAgain) {
    PollSet poll;
    ASSERT_GE(poll.fd(), 0);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto target = std::make_shared<CountedTarget>();
    std::weak_ptr<CountedTarget> watched = target;
    const uint64_t id = poll.add(ends[0], target);
    target.reset();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    std::shared_ptr<PollTarget> got;
    // Added unarmed: nothing comes.
    EXPECT_EQ(poll.wait(20, &got), PollSet::Event::kTimeout);
    ASSERT_TRUE(poll.arm(ends[0], id));
    EXPECT_EQ(poll.wait(1000, &got), PollSet::Event::kTarget);
    EXPECT_EQ(got.get(), watched.lock().get());
    got.reset();
    ASSERT_EQ(write(ends[1], "y", 1), 1);
    EXPECT_EQ(poll.wait(20, &got), PollSet::Event::kTimeout);
    ASSERT_TRUE(poll.arm(ends[0], id));
    EXPECT_EQ(poll.wait(1000, &got), PollSet::Event::kTarget);
    got.reset();
    // Disarmed, it says nothing; a wake says there is work.
    ASSERT_TRUE(poll.arm(ends[0], id));
    poll.disarm(ends[0], id);
    EXPECT_EQ(poll.wait(20, &got), PollSet::Event::kTimeout);
    poll.wake();
    EXPECT_EQ(poll.wait(1000, &got), PollSet::Event::kWork);
    EXPECT_EQ(poll.wait(20, &got), PollSet::Event::kTimeout);
    // Taken out, the target is let go.
    poll.remove(ends[0], id);
    EXPECT_TRUE(watched.expired());
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
}  // namespace zq_test
