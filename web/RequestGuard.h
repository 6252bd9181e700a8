#pragma once
// Keeps slow or greedy clients from starving the web site. The server has a
// fixed pool of workers, and a worker stays with its connection for as long
// as the client takes to send its request and to take the answer; a few
// clients that trickle a body or read a download at a snail's pace would
// otherwise hold every worker. The guard therefore
//   - admits at most ServingLimits::perAddress requests of one client address
//     at a time (the rest are answered 503 at once), so one address never
//     takes every worker;
//   - gives a request body an overall deadline;
//   - cuts an answer that falls below a minimum rate, measured on what the
//     client has acknowledged.
// A request that misses its deadline or rate is cut by the guard's own
// thread: it ends the reading (the worker then answers 408) or aborts the
// connection, which wakes the worker's blocked read or write at once.
//
// Workers call admit() and the Ticket's members; the guard's thread only
// watches. One guard serves one run of the server.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct mg_connection;

namespace kvn::web {

void noteAnswerWrite(mg_connection* conn, size_t n, bool starting);

// The figures (MongooseDaemon documents why these).
struct ServingLimits {
    int workers = 100;                     // the library's worker threads
    int perAddress = 16;                   // requests of one client address in progress at once
    double bodySeconds = 10;               // a request body must arrive whole within this
    double minBytesPerSecond = 8 * 1024;   // an answer must average at least this ...
    double rateWindowSeconds = 10;         // ... over each window of this length
};

class RequestGuard {
    struct Entry;

public:
    explicit RequestGuard(ServingLimits limits);
    ~RequestGuard();  // ends the thread; every ticket must be gone
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;

    const ServingLimits& limits() const { return limits_; }

    // A request admitted to the long part of its work (reading its body,
    // building and sending its answer). Worker thread only; the request is
    // released when the ticket goes, before the handler returns.
    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        // The body is read from now on, within the body deadline.
        void bodyStarts();
        // The body has been read; no deadline until the answer starts.
        void bodyEnds();
        // True when the body deadline passed (the guard cut the reading).
        bool bodyTimedOut() const;

    private:
        friend class RequestGuard;
        friend void noteAnswerWrite(mg_connection*, size_t, bool);
        Ticket(RequestGuard* guard, Entry* entry) : guard_(guard), entry_(entry) {}
        RequestGuard* guard_;
        Entry* entry_;
        mg_connection* conn_ = nullptr;
        bool answering_ = false;  // worker only
    };

    // Admits conn's request, or none when its address already has
    // perAddress requests in progress. Worker thread, inside the handler.
    std::unique_ptr<Ticket> admit(mg_connection* conn);

private:
    friend void noteAnswerWrite(mg_connection*, size_t, bool);
    enum class Phase { Waiting, Body, Answer };
    struct Entry {
        std::list<Entry>::iterator self;  // its place in entries_
        std::string address;      // the client's address text (the cap's key)
        sockaddr_storage peer{};  // to find the connection's socket when cutting it
        int localPort = 0;
        // Guarded by mutex_.
        Phase phase = Phase::Waiting;
        std::chrono::steady_clock::time_point deadline{};  // body deadline or window end
        uint64_t deliveredAtWindowStart = 0;
        bool cut = false;
        int socket = -1;  // found when first needed
        bool socketLooked = false;
        // Written by the worker, read by the guard's thread.
        std::atomic<uint64_t> sent{0};
        std::atomic<bool> bodyTimedOut{false};
    };

    void release(Entry* e);
    void setPhase(Entry* e, Phase phase);
    void run();
    enum class Cut { Reading, Whole };
    int socketLocked(Entry& e);            // mutex_ held
    uint64_t deliveredLocked(Entry& e);    // mutex_ held
    void cutLocked(Entry& e, Cut how);  // mutex_ held

    const ServingLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<Entry> entries_;                  // guarded by mutex_
    std::map<std::string, int> perAddress_;     // guarded by mutex_
    bool ending_ = false;                       // guarded by mutex_
    // When the guard's thread wakes next by itself (max: only when told);
    // guarded by mutex_. A deadline no earlier needs no wake-up.
    std::chrono::steady_clock::time_point wakeAt_ = std::chrono::steady_clock::time_point::max();
    std::thread thread_;
};

// For the answer writers: a write to conn of n bytes is about to start
// (starting == true) or has just put n bytes out. Counts toward the minimum
// rate of an admitted request; nothing for any other. Worker thread.
void noteAnswerWrite(mg_connection* conn, size_t n, bool starting);

// An answer's bytes go out in pieces of this size at most, so that the
// guard sees steady progress of a slow but honest client.
constexpr size_t kAnswerWritePiece = 16 * 1024;

}  // namespace kvn::web
