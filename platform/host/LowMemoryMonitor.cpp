#include "platform/host/LowMemoryMonitor.h"

#include <pthread.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/host/BusLoop.h"

namespace kvn::host {

namespace {

constexpr const char* kService = "org.freedesktop.LowMemoryMonitor";
constexpr const char* kPath = "/org/freedesktop/LowMemoryMonitor";
constexpr const char* kInterface = "org.freedesktop.LowMemoryMonitor";
constexpr const char* kSignal = "LowMemoryWarning";

// What the bus thread's posts carry: they may run after the monitor is
// gone. Read and written on the main thread only.
struct Target {
    std::function<void()> onWarning;
    bool live = true;   // false once stop() began: what is still queued is dropped
};

}  // namespace

struct LowMemoryMonitor::Impl {
    const std::shared_ptr<Target> target = std::make_shared<Target>();
    BusLoop loop;   // the bus thread sleeps in it; stop() wakes it
    std::thread thread;
    std::atomic<bool> stopping{false};

    // Bus thread only.
    sd_bus* bus = nullptr;

    void run();
    static int warned(sd_bus_message* m, void* self, sd_bus_error*);
};

void LowMemoryMonitor::Impl::run() {
    // Named, so its cost shows on its own (top -H, /proc/<pid>/task).
    pthread_setname_np(pthread_self(), "lowmem-bus");
    // Connecting to a local socket does not wait: the greeting is answered
    // later, in the loop. A missing bus ends here, silently.
    if (sd_bus_open_system(&bus) < 0) return;
    // The match is asked for without waiting for its answer, so a stalled
    // bus never holds up stop(). The bus passes on only what the name's
    // owner broadcasts; warned() checks the rest. Should the bus refuse the
    // match, sd-bus closes the connection and the loop ends.
    sd_bus_slot* match = nullptr;
    if (sd_bus_match_signal_async(bus, &match, kService, kPath, kInterface, kSignal, &Impl::warned, nullptr, this) >= 0)
        loop.serve(bus, [] {}, [this] { return stopping.load(); });
    sd_bus_slot_unref(match);
    // Nothing is flushed, so a stalled bus does not hold up the quit.
    sd_bus_close(bus);
    bus = sd_bus_unref(bus);
}

// The bus forwards a broadcast under the match only from the name's current
// owner, but a signal addressed to this connection alone reaches it from
// anyone, and sd-bus's own matching does not ask who owns the name: only a
// broadcast with the level counts.
int LowMemoryMonitor::Impl::warned(sd_bus_message* m, void* self, sd_bus_error*) {
    if (sd_bus_message_get_destination(m)) return 0;
    const char* signature = sd_bus_message_get_signature(m, true);
    if (!signature || std::string_view(signature) != "y") return 0;
    RunLoop::main().post([target = static_cast<Impl*>(self)->target] {
        if (target->live && target->onWarning) target->onWarning();
    });
    return 0;
}

LowMemoryMonitor::LowMemoryMonitor(std::function<void()> onWarning) : d_(std::make_unique<Impl>()) {
    d_->target->onWarning = std::move(onWarning);
    if (!d_->loop.ready()) return;
    Impl* d = d_.get();
    d_->thread = std::thread([d] { d->run(); });
}

LowMemoryMonitor::~LowMemoryMonitor() { stop(); }

void LowMemoryMonitor::stop() {
    d_->target->live = false;
    if (!d_->thread.joinable()) return;
    d_->stopping = true;
    d_->loop.wake();
    d_->thread.join();
}

}  // namespace kvn::host
