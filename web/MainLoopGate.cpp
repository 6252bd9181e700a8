#include "web/MainLoopGate.h"

#include <condition_variable>

#include "platform/foundation/RunLoop.h"

namespace kvn::web {

struct MainLoopGate::Pending {
    enum class State { Waiting, Running, Done, Cancelled };
    std::mutex mutex;
    std::condition_variable cv;
    State state = State::Waiting;  // guarded by mutex

    // Waiting -> Cancelled; a task already running is left to finish.
    void cancel() {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == State::Waiting) {
            state = State::Cancelled;
            cv.notify_all();
        }
    }
};

namespace {
// Lives inside the posted task: when the loop destroys the task without
// running it, the worker is released instead of sleeping forever.
struct DropGuard {
    explicit DropGuard(std::shared_ptr<MainLoopGate::Pending> p) : pending(std::move(p)) {}
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;
    ~DropGuard() { pending->cancel(); }
    std::shared_ptr<MainLoopGate::Pending> pending;
};
}  // namespace

bool MainLoopGate::run(const std::function<void()>& task) {
    RunLoop& loop = RunLoop::main();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
    }
    if (loop.isLoopThread()) {
        task();
        return true;
    }
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        waiting_.insert(pending);
    }
    auto guard = std::make_shared<DropGuard>(pending);
    // The task refers to the worker's stack: it may run only while the
    // worker still waits for it (state Waiting -> Running).
    const std::function<void()>* taskPtr = &task;
    loop.post([guard, taskPtr] {
        Pending& p = *guard->pending;
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            if (p.state != Pending::State::Waiting) return;
            p.state = Pending::State::Running;
        }
        (*taskPtr)();
        std::lock_guard<std::mutex> lock(p.mutex);
        p.state = Pending::State::Done;
        p.cv.notify_all();
    });
    bool done;
    {
        std::unique_lock<std::mutex> lock(pending->mutex);
        pending->cv.wait(lock, [&] {
            return pending->state == Pending::State::Done || pending->state == Pending::State::Cancelled;
        });
        done = pending->state == Pending::State::Done;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.erase(pending);
    return done;
}

void MainLoopGate::close() {
    std::set<std::shared_ptr<Pending>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        waiting = waiting_;
    }
    for (auto& p : waiting) p->cancel();
}

void MainLoopGate::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
}

}  // namespace kvn::web
