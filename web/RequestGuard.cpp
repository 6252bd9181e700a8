#include "web/RequestGuard.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kvn::web {

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); }

// The client's address and port as a socket address; false when the
// library's text is not a plain IPv4 or IPv6 address.
bool peerAddress(const mg_request_info* ri, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, ri->remote_addr, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(ri->remote_port));
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, ri->remote_addr, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(ri->remote_port));
        return true;
    }
    return false;
}

bool samePeer(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        auto& x = reinterpret_cast<const sockaddr_in&>(a);
        auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

int portOf(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return 0;
}

// The descriptor of this process's socket connected to peer on localPort;
// -1 when there is none. The library keeps a connection's socket to itself,
// so it is found by its addresses; this runs only when a connection is cut.
int findConnection(const sockaddr_storage& peer, int localPort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int self = dirfd(dir), found = -1;
    while (struct dirent* e = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (!end || *end || end == e->d_name || fd == self) continue;
        sockaddr_storage p{}, l{};
        socklen_t pl = sizeof p, ll = sizeof l;
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&p), &pl) != 0 || !samePeer(p, peer)) continue;
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&l), &ll) != 0 || portOf(l) != localPort) continue;
        found = int(fd);
        break;
    }
    closedir(dir);
    return found;
}

}  // namespace

RequestGuard::RequestGuard(ServingLimits limits) : limits_(limits) { thread_ = std::thread([this] { run(); }); }

RequestGuard::~RequestGuard() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::unique_ptr<RequestGuard::Ticket> RequestGuard::admit(mg_connection* conn) {
    const mg_request_info* ri = mg_get_request_info(conn);
    std::string address = ri ? ri->remote_addr : "";
    std::lock_guard<std::mutex> lock(mutex_);
    int& count = perAddress_[address];
    if (count >= limits_.perAddress) return nullptr;
    ++count;
    Entry& e = entries_.emplace_back();
    e.self = std::prev(entries_.end());
    e.address = address;
    if (ri && peerAddress(ri, e.peer)) e.localPort = ri->server_port;
    std::unique_ptr<Ticket> ticket(new Ticket(this, &e));
    mg_set_user_connection_data(conn, ticket.get());
    ticket->conn_ = conn;
    return ticket;
}

RequestGuard::Ticket::~Ticket() {
    mg_set_user_connection_data(conn_, nullptr);
    guard_->release(entry_);
}

void RequestGuard::Ticket::bodyStarts() { guard_->setPhase(entry_, Phase::Body); }
void RequestGuard::Ticket::bodyEnds() { guard_->setPhase(entry_, Phase::Waiting); }
bool RequestGuard::Ticket::bodyTimedOut() const { return entry_->bodyTimedOut.load(); }

void RequestGuard::release(Entry* e) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = perAddress_.find(e->address);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    entries_.erase(e->self);
}

void RequestGuard::setPhase(Entry* e, Phase phase) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        e->phase = phase;
        auto now = Clock::now();
        if (phase == Phase::Body) e->deadline = now + seconds(limits_.bodySeconds);
        if (phase == Phase::Answer) {
            e->deadline = now + seconds(limits_.rateWindowSeconds);
            e->deliveredAtWindowStart = 0;
        }
        // The thread already wakes in time for a later deadline: most
        // answers end long before their first window does.
        wake = phase != Phase::Waiting && e->deadline < wakeAt_;
        if (wake) wakeAt_ = e->deadline;
    }
    if (wake) wake_.notify_all();
}

// The worker is inside the handler while its entry is listed (its ticket
// holds the entry, and releasing it takes mutex_), so the socket found stays
// its own until then.
int RequestGuard::socketLocked(Entry& e) {
    if (!e.socketLooked && e.localPort > 0) e.socket = findConnection(e.peer, e.localPort);
    e.socketLooked = true;
    return e.socket;
}

uint64_t RequestGuard::deliveredLocked(Entry& e) {
    uint64_t sent = e.sent.load();
    int fd = socketLocked(e);
    int queued = 0;
    // What the client has taken: the bytes written less those the kernel
    // still holds unacknowledged. The writes alone would show progress only
    // in bursts of a third of a large send buffer.
    if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) sent -= std::min<uint64_t>(sent, uint64_t(queued));
    return sent;
}

void RequestGuard::cutLocked(Entry& e, Cut how) {
    e.cut = true;
    int fd = socketLocked(e);
    if (fd < 0) return;
    if (how == Cut::Reading) {
        // The worker's read ends as at the end of the body; it can still answer.
        ::shutdown(fd, SHUT_RD);
        return;
    }
    // Aborted (a reset, the queued answer dropped): the descriptor stays the
    // library's to close, and the kernel keeps nothing for the slow reader.
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    if (::connect(fd, &unspec, sizeof unspec) != 0) ::shutdown(fd, SHUT_RDWR);
}

void RequestGuard::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        auto now = Clock::now();
        bool any = false;
        Clock::time_point next = Clock::time_point::max();
        for (Entry& e : entries_) {
            if (e.cut || e.phase == Phase::Waiting) continue;
            if (now >= e.deadline) {
                if (e.phase == Phase::Body) {
                    // The worker answers 408 once its read returns.
                    e.bodyTimedOut = true;
                    cutLocked(e, Cut::Reading);
                    continue;
                }
                uint64_t delivered = deliveredLocked(e);
                if (double(delivered - std::min(delivered, e.deliveredAtWindowStart)) <
                    limits_.minBytesPerSecond * limits_.rateWindowSeconds) {
                    cutLocked(e, Cut::Whole);
                    continue;
                }
                e.deliveredAtWindowStart = delivered;
                e.deadline = now + seconds(limits_.rateWindowSeconds);
            }
            any = true;
            next = std::min(next, e.deadline);
        }
        wakeAt_ = next;
        if (any) wake_.wait_until(lock, next);
        else wake_.wait(lock);
    }
}

void noteAnswerWrite(mg_connection* conn, size_t n, bool starting) {
    auto* ticket = static_cast<RequestGuard::Ticket*>(mg_get_user_connection_data(conn));
    if (!ticket) return;
    if (starting) {
        if (!ticket->answering_) {
            ticket->answering_ = true;
            ticket->guard_->setPhase(ticket->entry_, RequestGuard::Phase::Answer);
        }
        return;
    }
    ticket->entry_->sent.fetch_add(n);
}

}  // namespace kvn::web
