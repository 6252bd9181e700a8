/*
 * Waits in one poll() on both the bus's descriptor and an eventfd that wake() writes to. The
 * eventfd keeps its count until serve() reads it. A wake() that comes during turn() or while
 * messages are handled therefore ends the next poll() at once and is not lost.
 */
#include "platform/host/BusLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

namespace kvn::host {

namespace {

// How long poll() may sleep before the bus's next timeout (a call's answer
// that is due); -1 when none is due.
int pollTimeout(sd_bus* bus) {
    uint64_t until = UINT64_MAX;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    // Rounds up: 1500 us left gives (1500 + 999) / 1000 = 2 ms, since 1 ms would end the sleep
    // before the timeout is due.
    return until <= nowUs ? 0 : int(std::min<uint64_t>((until - nowUs + 999) / 1000, INT_MAX));
}

}  // namespace

BusLoop::BusLoop() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) error_ = errno;
}

BusLoop::~BusLoop() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void BusLoop::wake() const {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

BusLoop::Result BusLoop::serve(sd_bus* bus, const std::function<void()>& turn,
                               const std::function<bool()>& done) const {
    for (;;) {
        turn();
        if (done()) return {};
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) return {End::BusGone, -r};
        if (done()) return {};
        pollfd fds[2] = {{sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, pollTimeout(bus)) < 0 && errno != EINTR) return {End::Unwatchable, errno};
        // One read zeroes the count however many wakes came; left unread, it would end each later
        // poll() at once.
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
    }
}

}  // namespace kvn::host
