#pragma once
// A queue of short operations run on worker threads, at most N at once (the
// platform's operation queue). Operations run in order of adding; the queue's
// threads are created on demand and end when the queue is destroyed, after the
// operations already started have finished (queued ones are dropped).
// Operations must not block for long: the logo loading uses it only to hand
// objects over to the main loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kvn {

class OperationQueue {
public:
    explicit OperationQueue(int maxConcurrentOperationCount);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // Any thread.
    void addOperation(std::function<void()> operation);
    int maxConcurrentOperationCount() const { return max_; }
    // Blocks until every added operation has run (tests, shutdown).
    void waitUntilAllOperationsAreFinished();

private:
    void worker();

    const int max_;
    std::mutex mutex_;                 // guards everything below
    std::condition_variable cv_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> pending_;
    std::vector<std::thread> threads_;
    int running_ = 0;
    int idleThreads_ = 0;
    bool stopping_ = false;
};

}  // namespace kvn
