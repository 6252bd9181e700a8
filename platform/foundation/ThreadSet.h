#pragma once
// The threads one owner starts for short jobs (a download, a playlist fetch,
// an engine run), kept so that the owner can join them: at quit every thread
// the application started is joined on the main thread, owner by owner.
//
// While the application runs, a job's function (and whatever it captured) is
// released by the job's own thread when it ends. Once joinAll() has begun
// (quit), it is released by the joining thread instead, so an engine or a
// core object a job still holds is not destroyed on a worker while the
// process takes itself apart. Finished jobs are joined by the next start()
// made on the main loop, and by reap() and joinAll().
//
// Any thread may start jobs; reap() and joinAll() belong to the main thread
// (or a test's own thread). A job must not join its own set.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kvn {

class ThreadSet {
public:
    // A set that lives for the process (never destroyed). At exit, in a
    // process that did not join it (tests), its ended jobs are joined and
    // those still running are let go, so that exit neither waits for them
    // nor leaves threads behind that were never joined or detached.
    static ThreadSet& processWide();

    ThreadSet() = default;
    ~ThreadSet();   // joins every job
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;

    // Runs job on a thread of its own. False when no thread could be made
    // (the job is then dropped unrun, on the caller).
    bool start(std::function<void()> job);
    // Joins the jobs that have ended.
    void reap();
    // Waits for every job, also those started meanwhile by the set's own
    // jobs, and joins it. From then on the jobs' functions are released by
    // the joining thread.
    void joinAll();
    // Jobs started and not yet joined.
    size_t size() const;

private:
    struct Job {
        std::function<void()> run;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void join(std::list<std::unique_ptr<Job>>& jobs);
    void releaseAtExit();

    mutable std::mutex mutex_;                 // guards jobs_, closing_ and each Job::run once started
    std::list<std::unique_ptr<Job>> jobs_;
    bool closing_ = false;                     // joinAll() has begun
};

}  // namespace kvn
