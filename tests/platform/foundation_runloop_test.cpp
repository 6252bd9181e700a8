// The run loop (tasks, timers on a manual clock, post-and-wait) and the
// notification center.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"

using namespace kvn;

namespace {
struct ManualLoop {
    RunLoop loop;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualLoop() {
        clock->set(100);
        loop.setClock(clock);
        loop.adoptCurrentThread();
    }
};
}  // namespace

TEST(RunLoop, TasksRunInPostingOrder) {
    RunLoop loop;
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) loop.post([&, i] { seen.push_back(i); });
    loop.post([&] { loop.post([&] { seen.push_back(99); }); });
    loop.runPending();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 99}));
}

TEST(RunLoop, TimersOnAManualClock) {
    ManualLoop m;
    std::vector<std::string> log;
    auto once = m.loop.scheduleTimer(2, false, [&](Timer&) { log.push_back("once@" + std::to_string(int(m.clock->now()))); });
    int ticks = 0;
    auto rep = m.loop.scheduleTimer(1, true, [&](Timer& t) {
        log.push_back("tick@" + std::to_string(int(m.clock->now())));
        if (++ticks == 3) t.invalidate();   // from its own callback
    });
    m.loop.advance(0.5);
    EXPECT_TRUE(log.empty());
    m.loop.advance(10);
    EXPECT_EQ(log, (std::vector<std::string>{"tick@101", "once@102", "tick@102", "tick@103"}));
    EXPECT_FALSE(once->isValid());
    EXPECT_FALSE(rep->isValid());
    EXPECT_EQ(m.clock->now(), 110.5);
    EXPECT_LT(m.loop.secondsUntilNextTimer(), 0);
}

TEST(RunLoop, TimersScheduledByCallbacksFireWithinTheSameAdvance) {
    ManualLoop m;
    std::vector<double> at;
    m.loop.scheduleTimer(1, false, [&](Timer&) {
        at.push_back(m.clock->now());
        m.loop.scheduleTimer(1, false, [&](Timer&) { at.push_back(m.clock->now()); });
        m.loop.post([&] { at.push_back(-m.clock->now()); });
    });
    m.loop.advance(5);
    EXPECT_EQ(at, (std::vector<double>{101, -101, 102}));
}

TEST(RunLoop, InvalidatedTimersNeverFire) {
    ManualLoop m;
    int fired = 0;
    auto t = m.loop.scheduleTimer(1, true, [&](Timer&) { ++fired; });
    EXPECT_DOUBLE_EQ(m.loop.secondsUntilNextTimer(), 1);
    std::thread([&] { t->invalidate(); }).join();   // from another thread
    m.loop.advance(5);
    EXPECT_EQ(fired, 0);

    // A callback that invalidates a later timer stops it too.
    TimerRef later = m.loop.scheduleTimer(2, false, [&](Timer&) { ++fired; });
    m.loop.scheduleTimer(1, false, [&](Timer&) { later->invalidate(); });
    m.loop.advance(5);
    EXPECT_EQ(fired, 0);
}

TEST(RunLoop, ClockChangeKeepsRemainingTime) {
    ManualLoop m;
    int fired = 0;
    m.loop.scheduleTimer(3, false, [&](Timer&) { ++fired; });
    auto other = std::make_shared<ManualClock>();
    other->set(5000);
    m.loop.setClock(other);
    m.loop.advance(2.5);
    EXPECT_EQ(fired, 0);
    m.loop.advance(0.5);
    EXPECT_EQ(fired, 1);
}

TEST(RunLoop, PostAndWaitFromAnotherThread) {
    RunLoop loop;
    loop.adoptCurrentThread();
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    bool result = false;
    std::thread worker([&] {
        result = loop.postAndWait([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, 10));
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // On the loop thread it runs inline.
    bool inlineRan = false;
    EXPECT_TRUE(loop.postAndWait([&] { inlineRan = true; }));
    EXPECT_TRUE(inlineRan);
}

TEST(RunLoop, PostAndWaitFailsInsteadOfHangingWhenTheLoopStops) {
    auto loop = std::make_unique<RunLoop>();
    loop->adoptCurrentThread();
    std::atomic<int> state{0};   // 1: waiting, 2: returned false
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        state = 1;
        bool r = loop->postAndWait([&] { ran = true; });
        state = r ? 3 : 2;
    });
    while (state.load() != 1) std::this_thread::yield();
    // Whether the task is already queued or not, stop() must release the waiter.
    loop->stop();
    worker.join();
    EXPECT_EQ(state.load(), 2);
    EXPECT_FALSE(ran);
    // After stop, waits fail at once.
    std::thread([&] { EXPECT_FALSE(loop->postAndWait([] {})); }).join();
}

TEST(RunLoop, RunUntilGivesUpAfterTheTimeout) {
    RunLoop loop;
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0.05));
    std::atomic<bool> flag{false};
    std::thread t([&] { flag = true; });   // turns true without posting
    EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }, 10));
    t.join();
}

TEST(RunLoop, RunReturnsOnStopAndWakesTheHost) {
    RunLoop loop;
    std::atomic<int> wakes{0};
    loop.setWakeupHandler([&] { ++wakes; });
    std::thread t([&] {
        loop.post([&] { loop.stop(); });
    });
    t.join();
    loop.run();   // returns because the posted task stops it
    EXPECT_GE(wakes.load(), 1);
}

// The window host's handler points into memory it frees once it has cleared
// the handler: a post that copied the handler just before must not still be
// inside it (or about to enter it) when the clearing returns, nor hold the
// last reference to it then. A call that ends by throwing has ended too.
TEST(RunLoop, ClearingTheWakeHandlerWaitsForItsCallsInFlight) {
    RunLoop loop;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> handlerGone{false};
    std::shared_ptr<int> captured(new int(0), [&](int* p) {
        delete p;
        handlerGone = true;
    });
    loop.setWakeupHandler([&, released, captured] {
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
            throw std::runtime_error("wake failed");
        }
    });
    captured.reset();   // the handler holds the only reference now
    std::atomic<bool> posterCaught{false};
    std::thread poster([&] {
        try {
            loop.post([] {});
        } catch (const std::runtime_error&) {
            posterCaught = true;
        }
    });
    entered.get_future().wait();

    std::atomic<bool> goneWhenCleared{false};
    std::future<void> clearing = std::async(std::launch::async, [&] {
        loop.setWakeupHandler(nullptr);
        goneWhenCleared = handlerGone.load();
    });
    EXPECT_EQ(std::future_status::timeout, clearing.wait_for(std::chrono::seconds(1)))
        << "the clearing returned while the handler it cleared was still running";
    release.set_value();   // the call ends by throwing
    if (clearing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the clearing never returns: the call that threw is still counted";
        std::fflush(stdout);
        std::abort();   // neither the clearing nor this test can end
    }
    poster.join();
    EXPECT_TRUE(posterCaught.load());
    EXPECT_TRUE(goneWhenCleared.load()) << "the cleared handler outlived the clearing";

    loop.post([] {});   // after the clearing: the old handler is not called again
    EXPECT_EQ(1, calls.load());
}

TEST(RunLoop, MeasuresTheLongestTask) {
    RunLoop loop;
    loop.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
    loop.runPending();
    EXPECT_GE(loop.longestTaskSeconds(), 0.025);
    loop.resetLongestTask();
    EXPECT_EQ(loop.longestTaskSeconds(), 0);
}

TEST(Notifications, FilterByNameAndObjectIdentity) {
    NotificationCenter nc;
    int a = 0, b = 0;
    int any = 0, forA = 0, other = 0;
    int obs1, obs2, obs3;
    nc.addObserver(&obs1, "Changed", nullptr, [&](const Notification&) { ++any; });
    nc.addObserver(&obs2, "Changed", &a, [&](const Notification& n) { EXPECT_EQ(n.object, &a); ++forA; });
    nc.addObserver(&obs3, "Other", nullptr, [&](const Notification&) { ++other; });
    nc.post("Changed", &a);
    nc.post("Changed", &b);
    nc.post("Changed");
    EXPECT_EQ(any, 3);
    EXPECT_EQ(forA, 1);
    EXPECT_EQ(other, 0);

    nc.addObserver(&obs1, "Other", nullptr, [&](const Notification&) { ++other; });
    nc.removeObserver(&obs1);   // every registration of obs1
    nc.post("Changed", &a);
    nc.post("Other");
    EXPECT_EQ(any, 3);
    EXPECT_EQ(forA, 2);
    EXPECT_EQ(other, 1);

    nc.removeObserver(&obs3, "Other");
    nc.post("Other");
    EXPECT_EQ(other, 1);
}

TEST(Notifications, HandlersMayChangeObserversDuringAPost) {
    NotificationCenter nc;
    int first = 0, second = 0, added = 0;
    int o1, o2, o3;
    nc.addObserver(&o1, "N", nullptr, [&](const Notification&) {
        ++first;
        nc.removeObserver(&o2);   // removed before its turn: not called
        nc.addObserver(&o3, "N", nullptr, [&](const Notification&) { ++added; });
        nc.removeObserver(&o1);   // removes itself while running
    });
    nc.addObserver(&o2, "N", nullptr, [&](const Notification&) { ++second; });
    nc.post("N");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(added, 0);   // added during the post: from the next one on
    nc.post("N");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(added, 1);
}

TEST(Notifications, PostingFromManyThreads) {
    NotificationCenter nc;
    std::atomic<int> count{0};
    int obs;
    nc.addObserver(&obs, "N", nullptr, [&](const Notification&) { ++count; });
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 500; ++k) {
                nc.post("N");
                int tmp;
                nc.addObserver(&tmp, "X", nullptr, [](const Notification&) {});
                nc.removeObserver(&tmp);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(count.load(), 2000);
}
