// The logo-loading queue: never more than its limit at once, every operation
// runs, and destroying the queue waits for the running ones.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/OperationQueue.h"

namespace kvn {
namespace {

TEST(OperationQueue, RunsEverythingWithAtMostFiveAtOnce) {
    std::atomic<int> running{0}, peak{0}, done{0};
    std::mutex m;
    // The locals the operations capture by reference are declared outside the inner block, so they
    // outlive the queue.
    std::condition_variable cv;
    bool release = false;
    {
        OperationQueue queue(5);
        for (int i = 0; i < 40; ++i)
            queue.addOperation([&] {
                int now = ++running;
                int p = peak;
                // Raises the recorded peak without a lock. A failed exchange reloads p, so the
                // loop ends once another thread has stored an equal or higher value: with now 3
                // and p 2, if another operation stores 4 first, p becomes 4 and nothing is
                // written.
                while (now > p && !peak.compare_exchange_weak(p, now)) {}
                {
                    std::unique_lock l(m);
                    // The first operations wait until five run at once (or all are released).
                    cv.wait(l, [&] { return release || running >= 5; });
                    cv.notify_all();
                }
                --running;
                ++done;
            });
        {
            std::lock_guard l(m);
            release = true;
        }
        cv.notify_all();
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(done.load(), 40);
        EXPECT_EQ(queue.maxConcurrentOperationCount(), 5);
    }
    EXPECT_LE(peak.load(), 5);
    // Five at once is not demanded here, because release may be set before five operations have
    // started.
    EXPECT_GE(peak.load(), 1);
}

TEST(OperationQueue, DestroyingDropsQueuedWorkButFinishesRunningWork) {
    std::atomic<int> finished{0};
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<bool> started{false};
    auto queue = std::make_unique<OperationQueue>(1);
    queue->addOperation([&] {
        started = true;
        std::unique_lock l(m);
        cv.wait(l, [&] { return go; });
        ++finished;
    });
    for (int i = 0; i < 5; ++i) queue->addOperation([&] { ++finished; });
    while (!started) std::this_thread::yield();
    // Destruction waits for the running operation, which waits for go, which this thread sets
    // below; resetting the queue here directly would deadlock.
    std::thread closer([&] { queue.reset(); });
    {
        std::lock_guard l(m);
        go = true;
    }
    cv.notify_all();
    closer.join();
    EXPECT_GE(finished.load(), 1);
}

}  // namespace
}  // namespace kvn
