// Runs the calls to the service under check on a worker thread, so that a call the service never
// answers ends the wait at a deadline instead of ending the check. Nothing can cancel a
// transaction safely, so the worker of an unanswered call is left blocked (to end when its call
// does, or with the process) and the next call gets a new worker.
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

    // Runs `work` and waits for it: false when it did not finish within the deadline. `work`
    // must own what it uses: it may outlive the wait.
    bool run(std::function<void()> work);
    // How many calls got no answer in time.
    int unanswered() const { return mUnanswered; }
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
    void start();
    void stop();

    double mTimeoutSeconds;
    std::shared_ptr<Shared> mShared;
    std::thread mWorker;
    int mUnanswered = 0;
};

}  // namespace zqfactory
