#pragma once
// The main run loop: the one thread that runs every screen, the core's timers
// and the results other threads hand back. It is not for audio or blocking I/O.
//
// Thread rules:
// - The loop thread is the last caller of adoptCurrentThread, or else the
//   first caller of run / runUntil / runPending / advance. A call of one of
//   these four from another thread borrows the loop for that call only.
//   Until some thread has adopted RunLoop::main(), the process's initial
//   thread counts as its loop thread (so postAndWait there runs inline).
// - Every other thread reaches the loop only through post / postAndWait /
//   scheduleTimer / stop / Timer::invalidate, which are safe from any thread.
// - Tasks and timer callbacks run on the loop thread without any loop lock
//   held: they may post, schedule, invalidate and stop freely, but must not
//   block for long (longestTaskSeconds measures them) and must not wait for a
//   thread that is itself waiting in postAndWait.
// - Timers fire on the loop's clock, which tests replace with a ManualClock
//   and move with advance().
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace kvn {

// Seconds on a monotonic scale.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

class SteadyClock : public Clock {
public:
    double now() const override;
};

// A clock that moves only when told; RunLoop::advance moves it and fires due timers.
class ManualClock : public Clock {
public:
    double now() const override;
    void set(double t);
private:
    std::atomic<double> t_{0};
};

class RunLoop;

// A one-shot or repeating timer (NSTimer). Invalidate may be called from its
// own callback and from any thread; after it returns the callback never starts again.
class Timer {
public:
    void invalidate();
    bool isValid() const;
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
private:
    friend class RunLoop;
    Timer(double interval, bool repeats) : interval_(interval), repeats_(repeats) {}
    double interval_;
    bool repeats_;
    std::atomic<bool> valid_{true};
    // The callback; dropped by invalidate() so captured objects are released
    // at once. The loop keeps its own reference while a call is running.
    mutable std::mutex mutex_;
    std::shared_ptr<std::function<void(Timer&)>> callback_;   // guarded by mutex_
    double fireTime_ = 0;                                     // loop's lock
};
using TimerRef = std::shared_ptr<Timer>;

class RunLoop {
public:
    // The process's main loop (created on first use; its owner thread is the
    // first thread that calls run/runUntil/runPending, normally main()).
    static RunLoop& main();

    // Runs task on the loop thread later, in order of posting. Any thread.
    void post(std::function<void()> task);
    // Runs task on the loop thread and waits for it; inline when called on the
    // loop thread. Returns false (task not run) when the loop was stopped.
    bool postAndWait(std::function<void()> task);
    // Schedules a timer on this loop. Any thread; the callback runs on the loop thread.
    TimerRef scheduleTimer(double seconds, bool repeats, std::function<void(Timer&)> callback);

    bool isLoopThread() const;
    // Makes the calling thread the loop thread (tests that run the loop themselves).
    void adoptCurrentThread();

    // Runs tasks and timers until stop(). A stop() that came before run()
    // makes the next run() return at once.
    void run();
    // Any thread. Also fails every postAndWait still waiting (and any new one)
    // until the loop runs again, so no caller hangs on a loop that has ended.
    void stop();
    // Runs the loop until pred() is true or timeout (real seconds) passes; true when pred held.
    bool runUntil(const std::function<bool()>& pred, double timeoutSeconds);
    // Runs every task already posted and every timer already due, then returns.
    void runPending();

    // Clock injection (tests): timers are measured on this clock; scheduled
    // timers keep their remaining time. nullptr restores the steady clock.
    void setClock(std::shared_ptr<Clock> clock);
    const Clock& clock() const;
    // With a ManualClock: moves it forward by seconds, firing due timers in order.
    void advance(double seconds);

    // Longest single task or timer callback so far, in seconds (stall checks).
    double longestTaskSeconds() const;
    void resetLongestTask();

    // Called whenever work arrives (the window host wakes its event wait with
    // it), on the thread that posted, without the loop's lock: it must only
    // signal (e.g. push an SDL user event), never run loop work itself.
    // Once this returns, the handler it replaced or cleared is never called
    // again, none of its calls is still running (it waits for them) and it
    // has been destroyed on this thread, so the handler's owner may go right
    // after. Never call it from a handler. A handler's exception reaches the
    // call that woke the loop (post, stop, ...).
    void setWakeupHandler(std::function<void()> wake);

    RunLoop();
    // Clears the wake handler first (waiting for its calls in flight), then
    // pending postAndWait callers return false; the loop must not be running.
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Seconds until the next timer is due (negative: none); for hosts that sleep.
    double secondsUntilNextTimer() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Shorthands on the main loop.
inline void postToMain(std::function<void()> t) { RunLoop::main().post(std::move(t)); }
inline bool runOnMainAndWait(std::function<void()> t) { return RunLoop::main().postAndWait(std::move(t)); }
inline bool isMainThread() { return RunLoop::main().isLoopThread(); }

}  // namespace kvn
