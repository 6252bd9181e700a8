#pragma once
// The main run loop: the one thread that runs every screen, the core's timers
// and the results other threads hand back. It is not for audio or blocking I/O.
// The thread that calls run()/runUntil() owns it; every other thread reaches it
// only through post / postAndWait. Timers fire on the loop's clock, which tests
// replace with a ManualClock and advance().
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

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
private:
    friend class RunLoop;
    Timer(double interval, bool repeats) : interval_(interval), repeats_(repeats) {}
    double interval_;
    bool repeats_;
    std::atomic<bool> valid_{true};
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

    // Runs tasks and timers until stop(). 
    void run();
    void stop();
    // Runs the loop until pred() is true or timeout (real seconds) passes; true when pred held.
    bool runUntil(const std::function<bool()>& pred, double timeoutSeconds);
    // Runs every task already posted and every timer already due, then returns.
    void runPending();

    // Clock injection (tests): timers are measured on this clock.
    void setClock(std::shared_ptr<Clock> clock);
    const Clock& clock() const;
    // With a ManualClock: moves it forward by seconds, firing due timers in order.
    void advance(double seconds);

    // Longest single task or timer callback so far, in seconds (stall checks).
    double longestTaskSeconds() const;
    void resetLongestTask();

    // Called whenever work arrives (the window host wakes its event wait with it).
    void setWakeupHandler(std::function<void()> wake);

    RunLoop();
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
