#pragma once
// The service loop of one D-Bus connection, run on a thread its owner keeps
// for it: each turn does the owner's work, then handles everything the bus
// has, then sleeps in poll() on the bus and a wake descriptor (an eventfd)
// until the bus, its next timeout or the owner wants another turn. While
// nothing comes it costs nothing. Each connection has a loop and a thread of
// its own, so one bus that is missing or stalled holds up no other.
#include <systemd/sd-bus.h>

#include <functional>

namespace kvn::host {

class BusLoop {
public:
    // Makes the wake descriptor.
    BusLoop();
    ~BusLoop();
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    // False when no wake descriptor could be made (error() is its errno):
    // then serve() must not be called.
    bool ready() const { return wakeFd_ >= 0; }
    int error() const { return error_; }
    // Any thread: the loop takes a turn now, or as soon as it sleeps.
    void wake() const;

    enum class End {
        Done,          // done() held
        BusGone,       // the bus failed (error: why): the connection is over
        Unwatchable,   // poll() failed (error: why)
    };
    struct Result {
        End end = End::Done;
        int error = 0;   // an errno value
    };
    // Serves `bus` on the calling thread until done() holds (asked after
    // turn() and again after the bus's messages, whose handlers may end it)
    // or the bus fails. turn() is the owner's work: what the other threads
    // asked for since the last turn.
    Result serve(sd_bus* bus, const std::function<void()>& turn, const std::function<bool()>& done) const;

private:
    int wakeFd_ = -1;
    int error_ = 0;
};

}  // namespace kvn::host
