// Oneway calls as a device delivers them: to one binder one at a time and in the order sent, to
// different binders side by side, never holding back a two-way call, and within a bounded
// queue. The recorders live in this process; the sender is another process, or a thread that
// calls through in-process remotes.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

#include "oneway/OnewayScript.h"
#include "support/ChildProcess.h"
#include "support/RuntimeFolder.h"

namespace zq_test {
namespace {

using aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface;

using namespace std::chrono_literals;

// Far longer than any step takes; only a fault waits this long.
constexpr auto kPatience = 20s;
// What the platform promises to hold for one binder, and what each pending call counts.
// Oneway calls pending for one process (or, through an in-process remote, for one binder) hold
// at most half the transaction buffer, each counted as its data rounded up to 8 bytes and 96
// bytes more, as a device's driver counts them.
constexpr int64_t kOnewayBound = 1040384 / 2;
constexpr int64_t kPerCallOverhead = 96;

// Every call of a meeting waits for the others, so the meeting only ends when they all run at
// once.
class Meeting {
public:
    explicit Meeting(int size) : mSize(size) {}
    bool arrive() {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mArrived;
        mChanged.notify_all();
        return mChanged.wait_for(lock, kPatience, [this] { return mArrived >= mSize; });
    }

private:
    const int mSize;
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mArrived = 0;
};

// Records the numbered calls it gets, how many run at once, and what the others saw. Numbered
// calls wait at a gate while it is closed.
class Recorder {
public:
    static binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                      AParcel* /*out*/) {
        auto* self = static_cast<std::shared_ptr<Recorder>*>(AIBinder_getUserData(binder));
        return (*self)->serve(code, in);
    }

    // A binder for this recorder; it keeps the recorder alive.
    static ::ndk::SpAIBinder newBinder(const std::shared_ptr<Recorder>& recorder) {
        static AIBinder_Class* clazz = recorderClass(&Recorder::onTransact, [](void* data) {
            delete static_cast<std::shared_ptr<Recorder>*>(data);
        });
        return ::ndk::SpAIBinder(AIBinder_new(clazz, new std::shared_ptr<Recorder>(recorder)));
    }

    void setGate(bool open) {
        std::lock_guard<std::mutex> lock(mMutex);
        mGateOpen = open;
        mChanged.notify_all();
    }
    // Some work in each numbered call, so that calls let run side by side would overlap.
    void setWork(std::chrono::microseconds work) { mWork = work; }
    void joinMeeting(Meeting* meeting) { mMeeting = meeting; }

    // True once `count` numbered calls have returned.
    bool waitForFinished(size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kPatience, [&] { return mFinished >= count; });
    }
    // True once a numbered call waits at the gate.
    bool waitForOneAtTheGate() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kPatience, [&] { return mInside > 0; });
    }

    std::vector<int32_t> order() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOrder;
    }
    int mostAtOnce() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMostAtOnce;
    }
    // The caller's uid and pid the last call with `code` read, or -1s when none came.
    std::pair<int64_t, int64_t> caller(transaction_code_t code) {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found = mCallers.find(code);
        return found != mCallers.end() ? found->second : std::pair<int64_t, int64_t>{-1, -1};
    }
    int twoWayWhileNumberedRan() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTwoWayWhileNumberedRan;
    }
    // True once a meeting call returned, having seen every member arrive.
    bool waitForMeetingHeld() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kPatience, [&] { return mMeetingsHeld > 0; });
    }

private:
    binder_status_t serve(transaction_code_t code, const AParcel* in) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCallers[code] = {AIBinder_getCallingUid(), AIBinder_getCallingPid()};
        }
        if (code == kRecorderTwoWay) {
            // A numbered call sent before may still be on its way to the gate; one held at the
            // gate for good would keep a two-way call that waits behind it from ever getting here.
            std::unique_lock<std::mutex> lock(mMutex);
            if (mChanged.wait_for(lock, kPatience, [this] { return mInside > 0; })) {
                ++mTwoWayWhileNumberedRan;
            }
            return STATUS_OK;
        }
        if (code == kRecorderMeet) {
            const bool held = mMeeting != nullptr && mMeeting->arrive();
            std::lock_guard<std::mutex> lock(mMutex);
            if (held) ++mMeetingsHeld;
            mChanged.notify_all();
            return STATUS_OK;
        }
        int32_t number = -1;
        AParcel_readInt32(in, &number);
        {
            std::unique_lock<std::mutex> lock(mMutex);
            ++mInside;
            mMostAtOnce = std::max(mMostAtOnce, mInside);
            mOrder.push_back(number);
            mChanged.notify_all();
            mChanged.wait_for(lock, kPatience, [this] { return mGateOpen; });
        }
        if (mWork.count() > 0) std::this_thread::sleep_for(mWork);
        std::lock_guard<std::mutex> lock(mMutex);
        --mInside;
        ++mFinished;
        mChanged.notify_all();
        return STATUS_OK;
    }

    std::chrono::microseconds mWork{0};
    Meeting* mMeeting = nullptr;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mGateOpen = true;
    int mInside = 0;
    int mMostAtOnce = 0;
    size_t mFinished = 0;
    int mTwoWayWhileNumberedRan = 0;
    int mMeetingsHeld = 0;
    std::vector<int32_t> mOrder;
    std::map<transaction_code_t, std::pair<int64_t, int64_t>> mCallers;
};

// Runs a script against the recorders and reports what it said.
class Sender {
public:
    virtual ~Sender() = default;
    // True once the sender said a line that starts with `prefix`; earlier lines are passed.
    virtual bool waitForLine(const std::string& prefix) = 0;
    // Waits for the end of the script; the lines not yet waited for.
    virtual std::vector<std::string> finish() = 0;
    // The process the calls come from.
    virtual pid_t pid() const = 0;
};

class SenderProcess final : public Sender {
public:
    SenderProcess(const std::vector<std::string>& names, const std::vector<std::string>& script)
        : mChild(command(names, script)) {}

    bool waitForLine(const std::string& prefix) override { return mChild.waitForLine(prefix); }
    std::vector<std::string> finish() override {
        std::vector<std::string> lines;
        std::string all = mChild.readAll();
        for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(all.substr(start, end - start));
        }
        EXPECT_EQ(mChild.wait(), 0);
        return lines;
    }
    pid_t pid() const override { return mChild.pid(); }

private:
    static std::vector<std::string> command(const std::vector<std::string>& names,
                                            const std::vector<std::string>& script) {
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
        std::vector<std::string> argv{ONEWAY_SENDER_PATH, joined};
        argv.insert(argv.end(), script.begin(), script.end());
        return argv;
    }

    ChildProcess mChild;
};

class SenderThread final : public Sender {
public:
    SenderThread(std::vector<::ndk::SpAIBinder> binders, std::vector<std::string> script)
        : mBinders(std::move(binders)) {
        std::vector<AIBinder*> raw;
        for (const auto& binder : mBinders) raw.push_back(binder.get());
        mThread = std::thread([this, raw, script] {
            runOnewayScript(raw, script, [this](const std::string& line) {
                std::lock_guard<std::mutex> lock(mMutex);
                mLines.push_back(line);
                mChanged.notify_all();
            });
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
            mChanged.notify_all();
        });
    }
    ~SenderThread() override {
        if (mThread.joinable()) mThread.join();
    }

    bool waitForLine(const std::string& prefix) override {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            if (!mChanged.wait_for(lock, kPatience, [this] { return !mLines.empty() || mDone; }) ||
                mLines.empty()) {
                return false;
            }
            const std::string line = mLines.front();
            mLines.pop_front();
            if (line.rfind(prefix, 0) == 0) return true;
        }
    }
    std::vector<std::string> finish() override {
        mThread.join();
        return std::vector<std::string>(mLines.begin(), mLines.end());
    }
    pid_t pid() const override { return getpid(); }

private:
    std::vector<::ndk::SpAIBinder> mBinders;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::string> mLines;
    bool mDone = false;
    std::thread mThread;
};

// The folder where the services of these tests are published, inherited by the senders and
// removed at exit.
void useRuntimeFolder() { static RuntimeFolder folder("zq-oneway-"); }

enum class Path { kOtherProcess, kInProcessRemote };

class Oneway : public ::testing::TestWithParam<Path> {
protected:
    // A new recorder with its binder.
    std::shared_ptr<Recorder> addRecorder() {
        auto recorder = std::make_shared<Recorder>();
        mBinders.push_back(Recorder::newBinder(recorder));
        return recorder;
    }

    std::unique_ptr<Sender> startSender(const std::vector<std::string>& script) {
        if (GetParam() == Path::kInProcessRemote) {
            std::vector<::ndk::SpAIBinder> remotes;
            for (const auto& binder : mBinders) {
                remotes.emplace_back(AIBinder_Host_newRemote(binder.get()));
            }
            return std::make_unique<SenderThread>(std::move(remotes), script);
        }
        useRuntimeFolder();
        // The recorders are served to the sender on this process's binder threads.
        ABinderProcess_startThreadPool();
        // A name stays taken while this process lives, so each recorder gets a new one.
        static int published = 0;
        std::vector<std::string> names;
        for (const auto& binder : mBinders) {
            names.push_back("recorder-" + std::to_string(getpid()) + "-" +
                            std::to_string(++published));
            EXPECT_EQ(AServiceManager_addService(binder.get(), names.back().c_str()), EX_NONE);
        }
        return std::make_unique<SenderProcess>(names, script);
    }

    AIBinder* binder(size_t index) { return mBinders.at(index).get(); }

    // "sent K status S size D", as the sender said it.
    struct Sent {
        int count = -1;
        binder_status_t status = 1;
        int64_t size = 0;
    };
    static Sent parseSent(const std::string& line) {
        Sent sent;
        int status = 0;
        long long size = 0;
        EXPECT_EQ(
            std::sscanf(line.c_str(), "sent %d status %d size %lld", &sent.count, &status, &size),
            3)
            << line;
        sent.status = status;
        sent.size = size;
        return sent;
    }

    std::vector<::ndk::SpAIBinder> mBinders;
};

std::vector<int32_t> numbersUpTo(size_t count) {
    std::vector<int32_t> numbers(count);
    std::iota(numbers.begin(), numbers.end(), 0);
    return numbers;
}

TEST_P(Oneway, CallsToOneBinderRunOneAtATimeInTheOrderSent) {
    auto recorder = addRecorder();
    // Were two calls let run at once, each one's work would let the other overtake it.
    recorder->setWork(100us);
    auto sender = startSender({"numbered", "0", "300", "0"});
    const std::vector<std::string> said = sender->finish();
    ASSERT_EQ(said.size(), 1u);
    const Sent sent = parseSent(said[0]);
    EXPECT_EQ(sent.count, 300);
    EXPECT_EQ(sent.status, STATUS_OK);

    ASSERT_TRUE(recorder->waitForFinished(300));
    EXPECT_EQ(recorder->order(), numbersUpTo(300));
    EXPECT_EQ(recorder->mostAtOnce(), 1);
}

TEST_P(Oneway, CallsToTwoBindersRunSideBySide) {
    Meeting meeting(2);
    auto first = addRecorder();
    auto second = addRecorder();
    first->joinMeeting(&meeting);
    second->joinMeeting(&meeting);
    auto sender = startSender({"meet", "0", "meet", "1"});
    for (const std::string& line : sender->finish()) EXPECT_EQ(parseSent(line).status, STATUS_OK);
    // Each call returns only once both run; had one binder's call waited for the other's, the
    // meeting would never have been held.
    EXPECT_TRUE(first->waitForMeetingHeld());
    EXPECT_TRUE(second->waitForMeetingHeld());
}

TEST_P(Oneway, ATwoWayCallIsNotHeldBehindALongOnewayQueue) {
    auto recorder = addRecorder();
    recorder->setGate(false);
    auto sender = startSender({"numbered", "0", "50", "0", "twoway", "0"});
    ASSERT_TRUE(sender->waitForLine("sent 50 status 0"));
    // The first oneway call waits at the closed gate and 49 wait behind it; the two-way call
    // is answered all the same.
    ASSERT_TRUE(sender->waitForLine("answered 0"));
    EXPECT_EQ(recorder->twoWayWhileNumberedRan(), 1);
    EXPECT_EQ(recorder->order(), numbersUpTo(1));

    recorder->setGate(true);
    sender->finish();
    ASSERT_TRUE(recorder->waitForFinished(50));
    EXPECT_EQ(recorder->order(), numbersUpTo(50));
    EXPECT_EQ(recorder->mostAtOnce(), 1);
}

TEST_P(Oneway, AOnewayCallerReadsAsPidZeroAndKeepsItsUid) {
    auto recorder = addRecorder();
    // The oneway call is held at the gate, so the two-way call is seen while it runs.
    recorder->setGate(false);
    auto sender = startSender({"numbered", "0", "1", "0", "twoway", "0"});
    ASSERT_TRUE(sender->waitForLine("answered 0"));
    const int64_t senderPid = sender->pid();
    recorder->setGate(true);
    sender->finish();
    ASSERT_TRUE(recorder->waitForFinished(1));
    const int64_t uid = getuid();
    EXPECT_EQ(recorder->caller(kRecorderNumbered), std::make_pair(uid, int64_t{0}));
    EXPECT_EQ(recorder->caller(kRecorderTwoWay), std::make_pair(uid, senderPid));
}

TEST_P(Oneway, AFloodPastTheBoundFailsOnTheSenderAndCostsTheReceiverNoMore) {
    auto recorder = addRecorder();
    recorder->setGate(false);
    const int64_t parcelsBefore = AHost_getLiveCounts().parcels;
    // Far more than the bound can hold; the sender stops at the first refusal, and tries again.
    auto sender = startSender({"numbered", "0", "100000", "1000", "numbered", "0", "50", "1000"});
    const std::vector<std::string> said = sender->finish();
    // The sender is gone by now (or done, in this process): what it sent before is still due.
    ASSERT_EQ(said.size(), 2u);
    const Sent sent = parseSent(said[0]);
    EXPECT_EQ(sent.status, STATUS_FAILED_TRANSACTION);
    const Sent again = parseSent(said[1]);
    EXPECT_EQ(again.count, 0);
    EXPECT_EQ(again.status, STATUS_FAILED_TRANSACTION);
    const int64_t cost = ((sent.size + 7) & ~int64_t{7}) + kPerCallOverhead;
    // Exactly as many as the bound holds, the one at the gate included.
    EXPECT_EQ(sent.count, kOnewayBound / cost);
    ASSERT_TRUE(recorder->waitForOneAtTheGate());
    // Sent is as good as queued: the receiver takes them in as it reads them.
    for (auto deadline = std::chrono::steady_clock::now() + kPatience;
         AIBinder_Host_getPendingOnewayBytes(binder(0)) != sent.count * cost &&
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(AIBinder_Host_getPendingOnewayBytes(binder(0)), sent.count * cost);
    EXPECT_LE(AHost_getLiveCounts().parcels - parcelsBefore, sent.count + 8);

    recorder->setGate(true);
    ASSERT_TRUE(recorder->waitForFinished(static_cast<size_t>(sent.count)));
    EXPECT_EQ(recorder->order(), numbersUpTo(static_cast<size_t>(sent.count)));
    for (auto deadline = std::chrono::steady_clock::now() + kPatience;
         AIBinder_Host_getPendingOnewayBytes(binder(0)) != 0 &&
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(AIBinder_Host_getPendingOnewayBytes(binder(0)), 0);
}

// Calls that add up to exactly the bound are all accepted, and the next one is not.
TEST_P(Oneway, CallsAddingUpToExactlyTheBoundAreAccepted) {
    auto recorder = addRecorder();
    // One call first, for the size of a request beside its padding.
    const Sent probe = parseSent(startSender({"numbered", "0", "1", "1000"})->finish().at(0));
    ASSERT_EQ(probe.count, 1);
    ASSERT_TRUE(recorder->waitForFinished(1));
    // 512 calls of 1016 bytes each, with the overhead, make the bound.
    constexpr int64_t kCost = 1016;
    static_assert(kOnewayBound % kCost == 0, "the calls must add up to the bound");
    const int64_t padding = kCost - kPerCallOverhead - (probe.size - 1000);
    ASSERT_GT(padding, 0);
    recorder->setGate(false);
    auto sender = startSender({"numbered", "0", "100000", std::to_string(padding)});
    const Sent sent = parseSent(sender->finish().at(0));
    EXPECT_EQ(((sent.size + 7) & ~int64_t{7}) + kPerCallOverhead, kCost);
    EXPECT_EQ(sent.count, kOnewayBound / kCost);
    EXPECT_EQ(sent.status, STATUS_FAILED_TRANSACTION);
    recorder->setGate(true);
    ASSERT_TRUE(recorder->waitForFinished(1 + static_cast<size_t>(sent.count)));
}

// A receiver that died fails the oneway calls sent to it after, the first one included.
TEST(OnewayToADeadReceiver, FailsWithDeadObject) {
    useRuntimeFolder();
    const std::string name = "dying-" + std::to_string(getpid());
    ChildProcess receiver({TRANSPORT_PEER_PATH, "serve", name});
    ASSERT_TRUE(receiver.waitForLine("ready"));
    ::ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
    ASSERT_NE(IZqFactoryInterface::fromBinder(binder), nullptr);
    auto sendOneway = [&] {
        AParcel* request = nullptr;
        binder_status_t status = AIBinder_prepareTransaction(binder.get(), &request);
        if (status == STATUS_OK) status = AParcel_writeInt32(request, 1);
        if (status != STATUS_OK) {
            AParcel_delete(request);
            return status;
        }
        AParcel* reply = nullptr;
        status = AIBinder_transact(binder.get(), IZqFactoryInterface::TRANSACTION_getDeviceInfo,
                                   &request, &reply, FLAG_ONEWAY);
        AParcel_delete(reply);
        return status;
    };
    ASSERT_EQ(sendOneway(), STATUS_OK);
    receiver.killNow();
    EXPECT_EQ(sendOneway(), STATUS_DEAD_OBJECT);
    EXPECT_EQ(sendOneway(), STATUS_DEAD_OBJECT);
}

INSTANTIATE_TEST_SUITE_P(Paths, Oneway,
                         ::testing::Values(Path::kOtherProcess, Path::kInProcessRemote),
                         [](const ::testing::TestParamInfo<Path>& path) {
                             return path.param == Path::kOtherProcess ? "OtherProcess"
                                                                      : "InProcessRemote";
                         });

}  // namespace
}  // namespace zq_test
