/*
 * Runs closures on worker threads that share one pending list under one mutex. Adding a closure
 * wakes a worker, and starts a new thread when none is idle and the limit allows. Workers take the
 * oldest closure first and signal the waiters once nothing is queued or running.
 */
#include "core/OperationQueue.h"

namespace kvn {

OperationQueue::OperationQueue(int maxConcurrentOperationCount)
    : max_(maxConcurrentOperationCount < 1 ? 1 : maxConcurrentOperationCount) {}

OperationQueue::~OperationQueue() {
    {
        std::lock_guard l(mutex_);
        stopping_ = true;
        pending_.clear();
    }
    cv_.notify_all();
    // Joined without holding the mutex, which the workers need to wake up and see stopping_.
    for (auto& t : threads_) t.join();
}

void OperationQueue::addOperation(std::function<void()> operation) {
    if (!operation) return;
    std::lock_guard l(mutex_);
    if (stopping_) return;
    pending_.push_back(std::move(operation));
    if (idleThreads_ == 0 && int(threads_.size()) < max_)
        threads_.emplace_back([this] { worker(); });
    cv_.notify_one();
}

void OperationQueue::worker() {
    std::unique_lock l(mutex_);
    for (;;) {
        ++idleThreads_;
        cv_.wait(l, [this] { return stopping_ || !pending_.empty(); });
        --idleThreads_;
        if (stopping_) return;
        auto op = std::move(pending_.front());
        pending_.pop_front();
        ++running_;
        // Run unlocked, so other workers can proceed and the operation may itself add more.
        l.unlock();
        op();
        l.lock();
        --running_;
        if (running_ == 0 && pending_.empty()) idle_.notify_all();
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock l(mutex_);
    idle_.wait(l, [this] { return stopping_ || (running_ == 0 && pending_.empty()); });
}

}  // namespace kvn
