#include "platform/foundation/ThreadSet.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace kvn {

namespace {
std::mutex g_setsMutex;
std::vector<ThreadSet*>* g_sets = nullptr;   // guarded by g_setsMutex; never destroyed
}  // namespace

ThreadSet& ThreadSet::processWide() {
    auto* set = new ThreadSet();
    std::lock_guard l(g_setsMutex);
    if (!g_sets) {
        g_sets = new std::vector<ThreadSet*>();
        std::atexit([] {
            std::vector<ThreadSet*> sets;
            {
                std::lock_guard l(g_setsMutex);
                sets = *g_sets;
            }
            for (ThreadSet* s : sets) s->releaseAtExit();
        });
    }
    g_sets->push_back(set);
    return *set;
}

void ThreadSet::releaseAtExit() {
    reap();
    std::lock_guard l(mutex_);
    for (auto& j : jobs_) {
        if (j->done.load(std::memory_order_acquire) && j->thread.joinable()) {
            j->thread.join();
        } else if (j->thread.joinable()) {
            j->thread.detach();
            (void)j.release();   // the running thread still uses its record
        }
    }
    jobs_.clear();
}

ThreadSet::~ThreadSet() { joinAll(); }

bool ThreadSet::start(std::function<void()> job) {
    if (isMainThread()) reap();
    auto j = std::make_unique<Job>();
    j->run = std::move(job);
    Job* raw = j.get();
    std::lock_guard l(mutex_);
    try {
        // The thread only runs the function; the set owns the record and
        // joins the thread before it lets the record go.
        raw->thread = std::thread([this, raw] {
            raw->run();
            std::function<void()> spent;
            {
                std::lock_guard l(mutex_);
                if (!closing_) spent = std::move(raw->run);
            }
            // Released here while the application runs (an engine's run
            // holds its engine until its clean-up is done), before the job
            // counts as ended; at quit the joining thread releases it.
            spent = nullptr;
            raw->done.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        return false;
    }
    jobs_.push_back(std::move(j));
    return true;
}

void ThreadSet::reap() {
    std::list<std::unique_ptr<Job>> ended;
    {
        std::lock_guard l(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if ((*it)->done.load(std::memory_order_acquire))
                ended.splice(ended.end(), jobs_, it++);
            else
                ++it;
        }
    }
    join(ended);
}

void ThreadSet::joinAll() {
    {
        std::lock_guard l(mutex_);
        closing_ = true;
    }
    for (;;) {
        std::list<std::unique_ptr<Job>> all;
        {
            std::lock_guard l(mutex_);
            all.swap(jobs_);
        }
        if (all.empty()) return;
        join(all);
    }
}

void ThreadSet::join(std::list<std::unique_ptr<Job>>& jobs) {
    // Each record is taken out of the set under the lock before it is joined
    // here, so no thread is ever joined twice.
    for (auto& j : jobs) {
        if (j->thread.get_id() == std::this_thread::get_id()) {
            j->thread.detach();   // a job that ends its own set: it cannot wait for itself
            (void)j.release();    // its thread still uses the record
            continue;
        }
        if (j->thread.joinable()) j->thread.join();
    }
    jobs.clear();   // the functions and what they captured go here, on the joining thread
}

size_t ThreadSet::size() const {
    std::lock_guard l(mutex_);
    return jobs_.size();
}

}  // namespace kvn
