#pragma once
// The desktop's low-memory warnings: the low-memory-monitor service
// (org.freedesktop.LowMemoryMonitor on the system bus) signals
// LowMemoryWarning when the machine runs short of memory, and desktop
// programs drop what they can rebuild. Every warning, whatever its level
// (low, medium, critical), runs the owner's handler once on the main loop,
// posted there as the media controls post their events. Only the signal
// the service's current owner broadcasts counts: one sent to this
// connection alone, by anyone, or one that is not the warning's shape is
// ignored.
//
// A connection of its own to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else
// the machine's), served on a thread of its own that sleeps in poll() until
// the bus or this object has something for it. Without a system bus, with
// no monitor on it, or when the bus goes away, no warning comes and nothing
// is said (most desktops run no monitor; a line at every start would be
// noise): the program runs on as before, with no retry.
//
// Created, stopped and destroyed on the main thread.
#include <functional>
#include <memory>

namespace kvn::host {

class LowMemoryMonitor {
public:
    // Connects on its thread: never waits.
    explicit LowMemoryMonitor(std::function<void()> onWarning);
    ~LowMemoryMonitor();
    LowMemoryMonitor(const LowMemoryMonitor&) = delete;
    LowMemoryMonitor& operator=(const LowMemoryMonitor&) = delete;

    // Leaves the bus and joins its thread: afterwards nothing more is posted
    // to the main loop, and a warning posted but not yet run is dropped, so
    // the window host that wakes the loop may go. The destructor does it
    // too; a second call does nothing.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kvn::host
