#include "Deadline.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zqfactory {
namespace {

struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> finished;
};

}  // namespace

bool finishesWithin(double seconds, std::function<void()> work) {
    if (seconds <= 0) {
        work();
        return true;
    }
    std::vector<std::function<void()>> works;
    works.push_back(std::move(work));
    return allFinishWithin(seconds, std::move(works))[0];
}

std::vector<bool> allFinishWithin(double seconds, std::vector<std::function<void()>> works) {
    // Shared with the threads, which may outlive this call.
    auto progress = std::make_shared<Progress>();
    progress->finished.assign(works.size(), false);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < works.size(); ++i) {
        threads.emplace_back([progress, i, work = std::move(works[i])] {
            work();
            const std::lock_guard<std::mutex> lock(progress->mutex);
            progress->finished[i] = true;
            progress->changed.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(progress->mutex);
    auto allDone = [&] {
        for (bool done : progress->finished) {
            if (!done) return false;
        }
        return true;
    };
    if (seconds <= 0) {
        progress->changed.wait(lock, allDone);
    } else {
        progress->changed.wait_for(lock, std::chrono::duration<double>(seconds), allDone);
    }
    std::vector<bool> finished = progress->finished;
    lock.unlock();
    for (size_t i = 0; i < threads.size(); ++i) {
        if (finished[i]) {
            threads[i].join();
        } else {
            threads[i].detach();
        }
    }
    return finished;
}

}  // namespace zqfactory
