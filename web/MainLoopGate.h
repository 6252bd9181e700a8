#pragma once
// How the web server's worker threads hand page work to the main loop and
// wait for it, in a way the server's owner can always cancel.
//
// A worker calls run(); the task is posted to the main loop and the worker
// sleeps until the task has run. close() (any thread, normally the main
// thread just before the server is stopped) releases every worker whose task
// has not started yet: run() returns false for them and their task never
// runs. Without this, stopping the server from the main thread would wait for
// workers that wait for the main thread. A task dropped by a stopped loop
// also releases its worker.
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace kvn::web {

class MainLoopGate {
public:
    MainLoopGate() = default;
    MainLoopGate(const MainLoopGate&) = delete;
    MainLoopGate& operator=(const MainLoopGate&) = delete;

    // Worker threads (inline on the main loop's own thread). True when the
    // task ran; false when the gate was closed first or the loop dropped it.
    bool run(const std::function<void()>& task);

    // Releases the waiting workers and refuses new tasks until open().
    void close();
    void open();

    struct Pending;

private:
    std::mutex mutex_;
    bool closed_ = false;                       // guarded by mutex_
    std::set<std::shared_ptr<Pending>> waiting_;  // guarded by mutex_
};

}  // namespace kvn::web
