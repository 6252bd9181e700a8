#include "platform/foundation/RunLoop.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <vector>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvn {

double SteadyClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double ManualClock::now() const { return t_.load(); }
void ManualClock::set(double t) { t_.store(t); }

void Timer::invalidate() {
    valid_.store(false);
    std::shared_ptr<std::function<void(Timer&)>> drop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        drop = std::move(callback_);
    }
    // `drop` dies here, outside the lock; when called from its own callback the
    // loop still holds a reference, so the running function stays alive.
}

bool Timer::isValid() const { return valid_.load(); }

namespace {
// A postAndWait caller's state. Lives in a shared_ptr so the waiter can
// return even when the loop has been destroyed meanwhile.
struct WaitState {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;   // guarded by m
    bool ran = false;        // guarded by m
};

struct Task {
    std::function<void()> fn;
    std::shared_ptr<WaitState> wait;   // set for postAndWait
};

void finishWait(const std::shared_ptr<WaitState>& w, bool ran) {
    std::lock_guard<std::mutex> lock(w->m);
    w->finished = true;
    w->ran = ran;
    w->cv.notify_all();
}

// Repeating timers shorter than this would spin the loop.
constexpr double kMinRepeat = 1e-4;
}  // namespace

struct RunLoop::Impl {
    mutable std::mutex m;                 // guards every field below
    std::condition_variable cv;           // signalled when work arrives or stop()
    std::deque<Task> tasks;
    std::multimap<std::pair<double, uint64_t>, TimerRef> timers;   // by fire time, then order of scheduling
    uint64_t timerSeq = 0;
    std::thread::id owner;                // the loop thread; default id: none yet
    bool stopRequested = false;           // makes run()/runUntil() return
    bool acceptingWaits = true;           // false after stop() until the loop runs again, and when dying
    std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    // The wake handler and how many of its calls are running. A slot is
    // replaced, never changed, so a setter can wait for the calls of the one
    // it replaced: their owner may be freed as soon as the setter returns.
    struct WakeSlot {
        std::function<void()> fn;
        int calls = 0;                    // guarded by m
    };
    std::shared_ptr<WakeSlot> wake;
    std::condition_variable wakeReturned; // signalled when a replaced slot's last call returns
    double longest = 0;
    bool isMain = false;                  // RunLoop::main(): before any thread adopts it,
                                          // the process's initial thread counts as its thread

    // The handler runs without the lock (it may take locks of its own, such
    // as SDL's event queue), counted in flight so a setter can wait for it.
    // The call is counted out however the handler leaves (a throw too), and
    // this reference is dropped under the lock: a setter that replaced the
    // slot still holds it then, so the handler is destroyed on the setter's
    // thread before the setter returns, never here afterwards.
    void wakeup(std::unique_lock<std::mutex>& lock) {
        cv.notify_all();
        std::shared_ptr<WakeSlot> w = wake;
        if (!w) {
            lock.unlock();
            return;
        }
        ++w->calls;
        lock.unlock();
        struct CountOut {
            Impl& loop;
            std::unique_lock<std::mutex>& lock;
            std::shared_ptr<WakeSlot>& w;
            ~CountOut() {
                lock.lock();
                if (--w->calls == 0 && w != loop.wake) loop.wakeReturned.notify_all();
                w.reset();
                lock.unlock();
            }
        } countOut{*this, lock, w};
        w->fn();
    }

    // Fails every pending postAndWait (its task will not run).
    void abandonWaits() {
        for (auto it = tasks.begin(); it != tasks.end();) {
            if (it->wait) {
                finishWait(it->wait, false);
                it = tasks.erase(it);
            } else {
                ++it;
            }
        }
    }

    void measure(double startReal) {
        double took = SteadyClock().now() - startReal;
        std::lock_guard<std::mutex> lock(m);
        if (took > longest) longest = took;
    }

    void runTask(Task& t) {
        double start = SteadyClock().now();
        if (t.fn) t.fn();
        measure(start);
        if (t.wait) finishWait(t.wait, true);
    }

    // Runs the tasks queued at this moment. Returns how many ran.
    size_t runQueuedTasks() {
        std::deque<Task> batch;
        {
            std::lock_guard<std::mutex> lock(m);
            batch.swap(tasks);
        }
        size_t n = batch.size();
        while (!batch.empty()) {
            Task t = std::move(batch.front());
            batch.pop_front();
            runTask(t);
        }
        return n;
    }

    // Pops the earliest timer due at or before `limit`; discards invalid ones.
    TimerRef popDue(double limit) {
        std::lock_guard<std::mutex> lock(m);
        while (!timers.empty()) {
            auto it = timers.begin();
            if (!it->second->isValid()) { timers.erase(it); continue; }
            if (it->first.first > limit) return nullptr;
            TimerRef t = it->second;
            timers.erase(it);
            return t;
        }
        return nullptr;
    }

    void fire(const TimerRef& t, double now) {
        std::shared_ptr<std::function<void(Timer&)>> cb;
        {
            std::lock_guard<std::mutex> lock(t->mutex_);
            cb = t->callback_;
        }
        if (!cb || !t->isValid()) return;
        if (t->repeats()) {
            // Reschedule before the call so the callback may invalidate it.
            double iv = std::max(t->interval(), kMinRepeat);
            double next = t->fireTime_ + iv;
            if (next <= now) next = now + iv;   // a late loop skips missed firings
            std::lock_guard<std::mutex> lock(m);
            t->fireTime_ = next;
            timers.emplace(std::make_pair(next, timerSeq++), t);
        } else {
            t->valid_.store(false);
        }
        double start = SteadyClock().now();
        (*cb)(*t);
        measure(start);
        if (!t->repeats()) {
            std::lock_guard<std::mutex> lock(t->mutex_);
            t->callback_.reset();
        }
    }

    // Fires the timers due now (on the loop clock), each at most once per call.
    void fireDueTimers() {
        double now = clock->now();
        std::vector<TimerRef> due;
        while (TimerRef t = popDue(now)) due.push_back(t);
        // Fired in order; a repeating timer is re-queued by fire().
        for (auto& t : due) fire(t, now);
    }

    double nextTimerTime() const {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& [key, t] : timers)
            if (t->isValid()) return key.first;
        return -1;
    }
};

RunLoop::RunLoop() : d_(std::make_unique<Impl>()) {}

RunLoop::~RunLoop() {
    // Wake calls still running on posters' threads come back into this
    // loop's state when they end: wait for them before it goes.
    setWakeupHandler(nullptr);
    std::unique_lock<std::mutex> lock(d_->m);
    d_->acceptingWaits = false;
    d_->abandonWaits();
    d_->stopRequested = true;
    d_->cv.notify_all();
}

RunLoop& RunLoop::main() {
    // Never destroyed: threads still finishing at exit may post to it.
    static RunLoop* loop = [] {
        auto* l = new RunLoop;
        l->d_->isMain = true;
        return l;
    }();
    return *loop;
}

void RunLoop::post(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(d_->m);
    d_->tasks.push_back({std::move(task), nullptr});
    d_->wakeup(lock);
}

bool RunLoop::postAndWait(std::function<void()> task) {
    if (isLoopThread()) {
        Task t{std::move(task), nullptr};
        d_->runTask(t);
        return true;
    }
    auto w = std::make_shared<WaitState>();
    {
        std::unique_lock<std::mutex> lock(d_->m);
        if (!d_->acceptingWaits) return false;
        d_->tasks.push_back({std::move(task), w});
        d_->wakeup(lock);
    }
    std::unique_lock<std::mutex> lock(w->m);
    w->cv.wait(lock, [&] { return w->finished; });
    return w->ran;
}

TimerRef RunLoop::scheduleTimer(double seconds, bool repeats, std::function<void(Timer&)> callback) {
    TimerRef t(new Timer(seconds, repeats));
    t->callback_ = std::make_shared<std::function<void(Timer&)>>(std::move(callback));
    std::unique_lock<std::mutex> lock(d_->m);
    t->fireTime_ = d_->clock->now() + std::max(seconds, 0.0);
    d_->timers.emplace(std::make_pair(t->fireTime_, d_->timerSeq++), t);
    d_->wakeup(lock);
    return t;
}

bool RunLoop::isLoopThread() const {
    std::lock_guard<std::mutex> lock(d_->m);
    if (d_->owner == std::thread::id() && d_->isMain) return ::syscall(SYS_gettid) == ::getpid();
    return d_->owner == std::this_thread::get_id();
}

void RunLoop::adoptCurrentThread() {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->owner = std::this_thread::get_id();
    d_->acceptingWaits = true;
}

namespace {
// Makes the calling thread the loop thread for one run*() call: the first
// caller keeps it; a different thread borrows it and hands it back.
class Ownership {
public:
    Ownership(std::mutex& m, std::thread::id& owner, bool& accepting) : m_(m), owner_(owner) {
        std::lock_guard<std::mutex> lock(m_);
        prev_ = owner_;
        owner_ = std::this_thread::get_id();
        if (prev_ == std::thread::id()) prev_ = owner_;
        accepting = true;
    }
    ~Ownership() {
        std::lock_guard<std::mutex> lock(m_);
        owner_ = prev_;
    }
private:
    std::mutex& m_;
    std::thread::id& owner_;
    std::thread::id prev_;
};
}  // namespace

void RunLoop::run() {
    Ownership own(d_->m, d_->owner, d_->acceptingWaits);
    for (;;) {
        d_->runQueuedTasks();
        d_->fireDueTimers();
        std::unique_lock<std::mutex> lock(d_->m);
        if (d_->stopRequested) {
            d_->stopRequested = false;
            return;
        }
        if (!d_->tasks.empty()) continue;
        double wait = 0.5;
        lock.unlock();
        double next = d_->nextTimerTime();
        lock.lock();
        if (next >= 0) wait = std::min(wait, std::max(0.0, next - d_->clock->now()));
        if (!d_->tasks.empty() || d_->stopRequested) continue;
        d_->cv.wait_for(lock, std::chrono::duration<double>(wait));
    }
}

void RunLoop::stop() {
    std::unique_lock<std::mutex> lock(d_->m);
    d_->stopRequested = true;
    d_->acceptingWaits = false;
    d_->abandonWaits();
    d_->wakeup(lock);
}

bool RunLoop::runUntil(const std::function<bool()>& pred, double timeoutSeconds) {
    Ownership own(d_->m, d_->owner, d_->acceptingWaits);
    const double deadline = SteadyClock().now() + timeoutSeconds;
    for (;;) {
        if (pred()) return true;
        size_t ran = d_->runQueuedTasks();
        d_->fireDueTimers();
        if (pred()) return true;
        double left = deadline - SteadyClock().now();
        std::unique_lock<std::mutex> lock(d_->m);
        if (d_->stopRequested) {
            d_->stopRequested = false;
            lock.unlock();
            return pred();
        }
        if (left <= 0) {
            lock.unlock();
            return pred();
        }
        if (ran > 0 || !d_->tasks.empty()) continue;
        // pred may turn true on another thread without posting: poll it often.
        double wait = std::min(left, 0.005);
        lock.unlock();
        double next = d_->nextTimerTime();
        lock.lock();
        if (next >= 0) wait = std::min(wait, std::max(0.0, next - d_->clock->now()));
        if (!d_->tasks.empty()) continue;
        d_->cv.wait_for(lock, std::chrono::duration<double>(wait));
    }
}

void RunLoop::runPending() {
    Ownership own(d_->m, d_->owner, d_->acceptingWaits);
    // Tasks posted by tasks run too, but a task that keeps re-posting itself
    // cannot hold the caller here forever.
    for (int round = 0; round < 100; ++round) {
        size_t ran = d_->runQueuedTasks();
        d_->fireDueTimers();
        std::lock_guard<std::mutex> lock(d_->m);
        if (ran == 0 && d_->tasks.empty()) break;
    }
}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(d_->m);
    auto next = clock ? std::move(clock) : std::make_shared<SteadyClock>();
    // Scheduled timers keep their remaining time on the new clock.
    double oldNow = d_->clock->now(), newNow = next->now();
    decltype(d_->timers) rebased;
    for (auto& [key, t] : d_->timers) {
        if (!t->isValid()) continue;
        t->fireTime_ = newNow + std::max(0.0, key.first - oldNow);
        rebased.emplace(std::make_pair(t->fireTime_, key.second), t);
    }
    d_->timers.swap(rebased);
    d_->clock = std::move(next);
}

const Clock& RunLoop::clock() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return *d_->clock;
}

void RunLoop::advance(double seconds) {
    Ownership own(d_->m, d_->owner, d_->acceptingWaits);
    std::shared_ptr<Clock> c;
    {
        std::lock_guard<std::mutex> lock(d_->m);
        c = d_->clock;
    }
    auto* manual = dynamic_cast<ManualClock*>(c.get());
    if (!manual) {
        runPending();
        return;
    }
    const double target = manual->now() + std::max(seconds, 0.0);
    d_->runQueuedTasks();
    // One timer at a time, so timers scheduled by callbacks within the span
    // fire at their own time, in order.
    while (TimerRef t = d_->popDue(target)) {
        if (t->fireTime_ > manual->now()) manual->set(t->fireTime_);
        d_->fire(t, manual->now());
        d_->runQueuedTasks();
    }
    if (manual->now() < target) manual->set(target);
    d_->runQueuedTasks();
}

double RunLoop::longestTaskSeconds() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->longest;
}

void RunLoop::resetLongestTask() {
    std::lock_guard<std::mutex> lock(d_->m);
    d_->longest = 0;
}

void RunLoop::setWakeupHandler(std::function<void()> wake) {
    std::shared_ptr<Impl::WakeSlot> replaced;
    {
        std::unique_lock<std::mutex> lock(d_->m);
        replaced = std::move(d_->wake);
        if (wake) d_->wake = std::make_shared<Impl::WakeSlot>(Impl::WakeSlot{std::move(wake), 0});
        if (replaced) d_->wakeReturned.wait(lock, [&] { return replaced->calls == 0; });
    }
    // The replaced handler (and what it holds) is released outside the lock.
}

double RunLoop::secondsUntilNextTimer() const {
    double next = d_->nextTimerTime();
    if (next < 0) return -1;
    std::lock_guard<std::mutex> lock(d_->m);
    return std::max(0.0, next - d_->clock->now());
}

}  // namespace kvn
