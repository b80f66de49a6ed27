// Reaching owners within a bound, on its own: reaches are played by functions the test holds at a
// gate, so that stalled owners can be counted without processes that stall.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <android/binder_ibinder.h>

#include "transport/OwnerReach.h"

namespace zq_test {
namespace {

using binder_host::OwnerReaches;
using namespace std::chrono_literals;

std::atomic<int> destroyed{0};

AIBinder* newObject() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Reached", [](void*) -> void* { return nullptr; }, [](void*) { ++destroyed; },
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    return AIBinder_new(clazz, nullptr);
}

// Holds every reach until opened.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mOpen; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
};

bool becomesTrue(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(OwnerReaches, AnAnswerInTimeIsTheReachs) {
    OwnerReaches reaches(5s, 4);
    AIBinder* object = newObject();
    EXPECT_EQ(reaches.reach(7, [object] { return object; }), object);
    EXPECT_TRUE(becomesTrue([&] { return reaches.running() == 0; }));
    AIBinder_decStrong(object);
}

// Each stalled owner holds one thread at most, and all of them together a bounded number: past
// it a reach fails at once, whatever owner it is for. What a reach given up on finds at last is
// let go.
TEST(OwnerReaches, StalledOwnersHoldABoundedNumberOfThreads) {
    constexpr size_t kMax = 3;
    OwnerReaches reaches(50ms, kMax);
    Gate gate;
    const int destroyedBefore = destroyed.load();
    auto stalled = [&gate] {
        gate.wait();
        return newObject();
    };
    // One reach per owner is waited for and given up on; another for the same owner fails at
    // once, without a thread.
    for (uint32_t owner = 1; owner <= kMax; ++owner) {
        SCOPED_TRACE(owner);
        EXPECT_EQ(reaches.reach(owner, stalled), nullptr);
        EXPECT_EQ(reaches.reach(owner, stalled), nullptr);
        EXPECT_EQ(reaches.running(), owner);
    }
    // Past the bound, an owner that never stalled is not reached either.
    bool ran = false;
    EXPECT_EQ(reaches.reach(100,
                            [&ran] {
                                ran = true;
                                return nullptr;
                            }),
              nullptr);
    EXPECT_FALSE(ran);
    EXPECT_EQ(reaches.running(), kMax);
    // The owners answer at last: the threads end, and the objects nobody waits for are let go.
    gate.open();
    EXPECT_TRUE(becomesTrue([&] { return reaches.running() == 0; }));
    EXPECT_EQ(destroyed.load() - destroyedBefore, static_cast<int>(kMax));
    // And the owners are reached again.
    AIBinder* object = newObject();
    EXPECT_EQ(reaches.reach(1, [object] { return object; }), object);
    EXPECT_TRUE(becomesTrue([&] { return reaches.running() == 0; }));
    AIBinder_decStrong(object);
}

}  // namespace
}  // namespace zq_test
