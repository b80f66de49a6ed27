// Runs the calls to the service under check on one worker thread, so that a call the service
// never answers ends the wait at a deadline instead of ending the check. Nothing can cancel a
// transaction safely, so the worker of an unanswered call stays blocked and every later call is
// refused at once: a service that stops answering is reported, not waited on.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zqfactory {

class CallRunner {
public:
    // 0 waits without limit.
    explicit CallRunner(double timeoutSeconds);
    ~CallRunner();
    CallRunner(const CallRunner&) = delete;
    CallRunner& operator=(const CallRunner&) = delete;

    // Runs `work` and waits for it: false when it did not finish within the deadline, or an
    // earlier call is still blocked (then `work` does not run). `work` must own what it uses:
    // it may outlive the wait.
    bool run(std::function<void()> work);
    bool stuck() const { return mStuck; }
    double timeoutSeconds() const { return mTimeoutSeconds; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> job;
        bool stopping = false;
        unsigned long started = 0;
        unsigned long finished = 0;
    };
    static void serve(const std::shared_ptr<Shared>& shared);

    double mTimeoutSeconds;
    std::shared_ptr<Shared> mShared = std::make_shared<Shared>();
    std::thread mWorker;
    bool mStuck = false;
};

}  // namespace zqfactory
