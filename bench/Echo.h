// The least a thread hop can cost with the primitives the platform uses: the baseline of the
// thread-hop rows.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "CpuPinning.h"

namespace zq_bench {

// One mutex, a condition variable each way, and a 64-byte message copied to a thread (pinned to
// `cpu`) and its answer copied back. Each side wakes the other after letting go of the mutex.
class Echo {
public:
    static constexpr size_t kMessageSize = 64;

    explicit Echo(int cpu) : mThread([this, cpu] { serve(cpu); }) {}
    ~Echo() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mRequestReady.notify_one();
        mThread.join();
    }

    void roundTrip(const char* message, char* answer) {
        std::unique_lock<std::mutex> lock(mMutex);
        std::memcpy(mRequest, message, kMessageSize);
        mHasRequest = true;
        lock.unlock();
        mRequestReady.notify_one();
        lock.lock();
        mAnswerReady.wait(lock, [this] { return mHasAnswer; });
        mHasAnswer = false;
        std::memcpy(answer, mAnswer, kMessageSize);
    }

private:
    void serve(int cpu) {
        pinThisThread(cpu);
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mRequestReady.wait(lock, [this] { return mHasRequest || mStopping; });
            if (mStopping) return;
            mHasRequest = false;
            std::memcpy(mAnswer, mRequest, kMessageSize);
            mHasAnswer = true;
            lock.unlock();
            mAnswerReady.notify_one();
            lock.lock();
        }
    }

    std::mutex mMutex;
    std::condition_variable mRequestReady;
    std::condition_variable mAnswerReady;
    char mRequest[kMessageSize] = {};
    char mAnswer[kMessageSize] = {};
    bool mHasRequest = false;
    bool mHasAnswer = false;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace zq_bench
