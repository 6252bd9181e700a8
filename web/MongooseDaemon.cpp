#include "web/MongooseDaemon.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "web/RequestGuard.h"
#include "web/WebAnswers.h"
#include "web/WebRoutes.h"

namespace kvn {

namespace {

int handleRequest(mg_connection* conn, void* cbdata) {
    return web::routeRequest(conn, *static_cast<const web::WebSite*>(cbdata));
}

// The library's own log lines stay quiet.
int quietLog(const mg_connection*, const char*) { return 1; }

// Requests the library cannot parse get our own short answer instead of the
// library's, whose status line and text repeat bytes of the request (its
// version field, unchecked). A status of ours keeps its meaning; any other
// (411 for a bad length, 505 for a bad version) becomes a plain 400.
int ownErrorAnswer(mg_connection* conn, int status, const char*) {
    const auto& site = *static_cast<const web::WebSite*>(mg_get_user_data(mg_get_context(conn)));
    bool known = status >= 400 && std::strcmp(web::statusText(status), "Error") != 0;
    web::sendError(conn, site, known ? status : 400, false);
    return 0;
}

// The server's threads yield to the main loop: a burst of browser requests
// (up to 100 workers formatting pages) must not make the screen stall.
void* lowerThreadPriority(const mg_context*, int) {
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
    return nullptr;
}

// The socket's inode ("socket:[N]" of /proc/self/fd/N), 0 when fd is no socket.
unsigned long socketInode(int fd) {
    char link[64], target[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = 0;
    unsigned long inode = 0;
    return std::sscanf(target, "socket:[%lu]", &inode) == 1 ? inode : 0;
}

int localPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

bool isListening(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on;
}

struct SocketEntry {
    int fd;
    unsigned long inode;
};

// This process's TCP sockets whose own port is one of ports: listening ones
// or the connections accepted on them.
std::vector<SocketEntry> socketsOnPorts(const std::vector<int>& ports, bool listening) {
    std::vector<SocketEntry> out;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return out;
    int self = dirfd(dir);
    while (struct dirent* e = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (!end || *end || end == e->d_name || fd == self) continue;
        unsigned long inode = socketInode(int(fd));
        if (!inode) continue;
        int port = localPort(int(fd));
        if (!port || std::find(ports.begin(), ports.end(), port) == ports.end()) continue;
        if (isListening(int(fd)) != listening) continue;
        out.push_back({int(fd), inode});
    }
    closedir(dir);
    return out;
}

// The background part of a stop. The library leaves the connections it had
// accepted but not yet handed to a worker open for good when it stops
// (CLOSE-WAIT, one descriptor each): those still open once its threads have
// ended are closed here. Only sockets that were open before the stop and
// are the same socket (inode) afterwards are touched.
void finishStop(mg_context* ctx, std::vector<int> ports, web::WebSite* site) {
    std::vector<SocketEntry> accepted = socketsOnPorts(ports, false);
    mg_stop(ctx);
    for (const SocketEntry& s : accepted)
        if (socketInode(s.fd) == s.inode) ::close(s.fd);
    // No worker is left: the guard's thread goes too.
    site->guard.reset();
}

}  // namespace

MongooseDaemon::MongooseDaemon() = default;

MongooseDaemon::MongooseDaemon(std::string bundleName, std::string webFolder, std::shared_ptr<web::WebPageData> data)
    : fixedBundleName_(std::move(bundleName)), fixedWebFolder_(std::move(webFolder)), fixedData_(std::move(data)) {}

MongooseDaemon::~MongooseDaemon() {
    stopMongooseDaemon();
    waitForTeardown();
}

void MongooseDaemon::refreshSite() {
    site_.bundleName = fixedBundleName_;
    if (site_.bundleName.empty()) site_.bundleName = paths::infoString("CFBundleName");
    if (site_.bundleName.empty()) site_.bundleName = "Kalvetrin";
    site_.webFolder = fixedWebFolder_.empty() ? files::join(paths::bundle(), "web") : fixedWebFolder_;
    site_.data = fixedData_ ? fixedData_ : web::makeAppPageData();
    site_.snapshots = std::make_shared<web::PageSnapshots>(site_.data);
    site_.hosts = std::make_shared<web::AllowedHosts>();
    site_.gate = &gate_;
    site_.guard = std::make_shared<web::RequestGuard>(limits_);
    site_.stopping = false;
}

void MongooseDaemon::startMongooseDaemon(const std::string& ports) { startHTTP(ports); }

bool MongooseDaemon::startHTTP(const std::string& ports) {
    static const bool libraryReady = (mg_init_library(0), true);
    (void)libraryReady;
    stopMongooseDaemon();
    // The last server's threads still read site_, and its port must be free.
    waitForTeardown();
    refreshSite();
    // The pages' snapshot follows every change of the recordings and the
    // user stations from now on.
    site_.snapshots->publish();
    site_.snapshots->startObserving();
    gate_.open();

    // No "document_root": the routing handler is the only thing that answers.
    const std::string timeout = std::to_string(web::kRequestTimeoutMs);
    const std::string workers = std::to_string(limits_.workers);
    const char* options[] = {
        "listening_ports", ports.c_str(),
        "num_threads", workers.c_str(),
        "enable_directory_listing", "no",
        "enable_keep_alive", "no",
        "request_timeout_ms", timeout.c_str(),
        "linger_timeout_ms", "1000",
        // The routing decodes the path itself: the library's in-place
        // decoding cuts it at an encoded NUL, which then goes unseen.
        "decode_url", "no",
        nullptr,
    };
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.log_message = quietLog;
    callbacks.http_error = ownErrorAnswer;
    callbacks.init_thread = lowerThreadPriority;
    mg_context* ctx = mg_start(&callbacks, &site_, options);
    if (!ctx) {
        site_.snapshots->stopObserving();
        logLine("web server: cannot listen on \"%s\" (port in use or not allowed)", ports.c_str());
        return false;
    }
    mg_set_request_handler(ctx, "/", handleRequest, &site_);
    mg_server_port sp[4];
    int n = mg_get_server_ports(ctx, 4, sp);
    port_ = n > 0 ? sp[0].port : 0;
    std::vector<int> allPorts;
    for (int i = 0; i < n; ++i) allPorts.push_back(sp[i].port);
    site_.hosts->setPort(port_);
    listeners_.clear();
    for (const SocketEntry& s : socketsOnPorts(allPorts, true)) listeners_.push_back(s.fd);
    ctx_ = ctx;
    return true;
}

void MongooseDaemon::stopMongooseDaemon() {
    if (!ctx_) return;
    site_.stopping = true;
    site_.snapshots->stopObserving();
    // Workers waiting for the main loop are released first.
    gate_.close();
    // The listener stops taking connections now (its pending ones are
    // refused), which also wakes the library's accept loop at once; the
    // library closes the socket itself when it stops.
    for (int fd : listeners_) ::shutdown(fd, SHUT_RDWR);
    listeners_.clear();
    // The library waits for every worker (a stalled download, a half-sent
    // request) before it returns: that happens off the main loop.
    std::vector<int> ports = {port_};
    mg_server_port sp[4];
    int n = mg_get_server_ports(ctx_, 4, sp);
    if (n > 0) {
        ports.clear();
        for (int i = 0; i < n; ++i) ports.push_back(sp[i].port);
    }
    teardown_ = std::thread(finishStop, ctx_, std::move(ports), &site_);
    ctx_ = nullptr;
    port_ = 0;
}

void MongooseDaemon::waitForTeardown() {
    if (teardown_.joinable()) teardown_.join();
}

namespace {

// "<host name>.local" resolved: the first IPv4 address, or none, with the
// "resolv" console line when the name does not resolve. A loopback answer
// (a hosts-file entry) counts as none, without a line. Blocks for as long
// as the resolver takes.
std::optional<std::string> resolveHostAddress() {
    char host[256] = {0};
    if (gethostname(host, 255) != 0) {
        std::fprintf(stderr, "resolv: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    char name[256];
    std::snprintf(name, sizeof name, "%.249s.local", host);
    // getaddrinfo, not gethostbyname: its answer is the caller's own, not a
    // buffer shared with every other thread.
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0) {
        std::fprintf(stderr, "resolv: %s\n", rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
        return std::nullopt;
    }
    const struct addrinfo* first = found;
    while (first && (first->ai_family != AF_INET || !first->ai_addr)) first = first->ai_next;
    std::optional<std::string> address;
    if (first) {
        const struct in_addr a = reinterpret_cast<const struct sockaddr_in*>(first->ai_addr)->sin_addr;
        char buf[INET_ADDRSTRLEN];
        if ((ntohl(a.s_addr) >> 24) != 127 && inet_ntop(AF_INET, &a, buf, sizeof buf)) address = buf;
    }
    freeaddrinfo(found);
    return address;
}

// The process's one host-name look-up. Never destroyed: a look-up stuck in
// the resolver may end while the process exits, after every static is gone.
struct HostLookup {
    struct Waiter {
        std::weak_ptr<const void> owner;
        std::function<void(std::optional<std::string>)> done;
    };
    std::mutex mutex;
    bool running = false;                                  // guarded by mutex
    std::vector<Waiter> waiters;                           // guarded by mutex
    std::function<std::optional<std::string>()> resolve;   // guarded by mutex; empty: the system's
};

HostLookup& hostLookup() {
    static HostLookup* lookup = new HostLookup;
    return *lookup;
}

// Hands the answer to everyone waiting for it, on the main loop. When no
// one waits any more (the screens have gone, the program is quitting),
// nothing reaches the main loop.
void finishHostLookup(std::optional<std::string> address) {
    HostLookup& lookup = hostLookup();
    std::vector<HostLookup::Waiter> waiters;
    {
        std::lock_guard<std::mutex> lock(lookup.mutex);
        waiters.swap(lookup.waiters);
        lookup.running = false;
    }
    bool anyone = false;
    for (const auto& w : waiters) anyone = anyone || !w.owner.expired();
    if (!anyone) return;
    postToMain([waiters = std::move(waiters), address = std::move(address)] {
        for (const auto& w : waiters)
            if (auto owner = w.owner.lock()) w.done(address);
    });
}

// The look-up's thread: owns nothing but what it was given and the
// never-destroyed HostLookup.
void runHostLookup(std::function<std::optional<std::string>()> resolve) {
    finishHostLookup(resolve ? resolve() : resolveHostAddress());
}

}  // namespace

std::optional<std::string> MongooseDaemon::localIPAddress() {
    if (auto address = resolveHostAddress()) return address;
    return defaultRouteAddress();
}

void MongooseDaemon::lookUpHostAddress(std::weak_ptr<const void> owner,
                                       std::function<void(std::optional<std::string>)> done) {
    HostLookup& lookup = hostLookup();
    std::function<std::optional<std::string>()> resolve;
    {
        std::lock_guard<std::mutex> lock(lookup.mutex);
        lookup.waiters.push_back({std::move(owner), std::move(done)});
        if (lookup.running) return;
        lookup.running = true;
        resolve = lookup.resolve;
    }
    try {
        // Detached: leaving the screen or quitting never waits for a resolver
        // that does not answer.
        std::thread(runHostLookup, std::move(resolve)).detach();
    } catch (const std::system_error&) {
        logLine("The address look-up could not be started: no thread");
        finishHostLookup(std::nullopt);
    }
}

std::optional<std::string> MongooseDaemon::defaultRouteAddress() {
    const std::optional<std::string> device = reachability::defaultRouteDevice("/");
    if (!device) return std::nullopt;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (struct ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name || *device != i->ifa_name) continue;
        char buf[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<struct sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) found = buf;
    }
    freeifaddrs(list);
    return found;
}

void MongooseDaemon::setHostResolver(std::function<std::optional<std::string>()> resolve) {
    HostLookup& lookup = hostLookup();
    std::lock_guard<std::mutex> lock(lookup.mutex);
    lookup.resolve = std::move(resolve);
}

}  // namespace kvn
