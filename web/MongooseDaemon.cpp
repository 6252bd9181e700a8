#include "web/MongooseDaemon.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "web/RequestGuard.h"
#include "web/WebText.h"

namespace kvn {

namespace web {

namespace {

// The library's limit for a request's head (and for any read or write that
// makes no progress): half-sent requests free their workers after this.
constexpr int kRequestTimeoutMs = 3000;
constexpr double kRequestTimeoutSeconds = kRequestTimeoutMs / 1000.0;

std::string header(mg_connection* conn, const char* name) {
    const char* v = mg_get_header(conn, name);
    return v ? std::string(v) : std::string();
}

std::string lowerExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

// Only what the pages link; anything else goes out as plain bytes.
std::string contentTypeFor(const std::string& name) {
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"png", "image/png"}, {"gif", "image/gif"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},
        {"woff2", "font/woff2"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"}, {"wma", "audio/x-ms-wma"},
    };
    std::string ext = lowerExtension(name);
    for (const auto& [e, t] : types)
        if (ext == e) return t;
    return "application/octet-stream";
}

// Writes all of data. A client that takes nothing for the library's whole
// I/O timeout (a few seconds, the limit for a request's head) is given more
// time, up to kStallSeconds without progress, since a download may pause;
// an error or the server's stop ends the answer at once. A client slower
// than the guard's minimum rate is cut by the guard.
constexpr double kStallSeconds = 10;

bool writeFully(mg_connection* conn, const char* p, size_t n, const WebSite& site) {
    using Clock = std::chrono::steady_clock;
    auto lastProgress = Clock::now();
    while (n > 0) {
        auto before = Clock::now();
        noteAnswerWrite(conn, 0, true);
        int w = mg_write(conn, p, std::min(n, kAnswerWritePiece));
        if (w > 0) noteAnswerWrite(conn, size_t(w), false);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            lastProgress = Clock::now();
            continue;
        }
        auto now = Clock::now();
        bool timedOut = std::chrono::duration<double>(now - before).count() >= kRequestTimeoutSeconds * 0.9;
        if (!timedOut || site.stopping.load() ||
            std::chrono::duration<double>(now - lastProgress).count() >= kStallSeconds)
            return false;
    }
    return true;
}

// Sends an open regular file; HEAD sends the headers only.
int sendOpenFile(mg_connection* conn, int fd, const struct stat& st, const std::string& contentType, bool headOnly,
                 const std::string& extraHeaders, const WebSite& site) {
    std::string headers = extraHeaders;
    headers += "Content-Length: " + std::to_string((long long)st.st_size) + "\r\n";
    if (!sendResponse(conn, 200, contentType, "", true, headers) || headOnly) return 200;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!writeFully(conn, buf.data(), size_t(n), site)) break;  // the client went away
    }
    return 200;
}

// The client's address has as many requests in progress as it may have.
int sendBusy(mg_connection* conn, bool headOnly) {
    sendError(conn, 503, headOnly, "Retry-After: 2\r\n");
    return 503;
}

// Sends the file at path with a 200, or a 404 when it is not a regular file
// of its own (see openRegularFile: checked on the opened file, so a swap
// after any earlier check cannot slip a link, folder or device in).
int sendRegularFile(mg_connection* conn, const std::string& path, const std::string& contentType, bool headOnly,
                    const std::string& extraHeaders, const WebSite& site) {
    struct stat st {};
    int fd = openRegularFile(path, st);
    if (fd < 0) return (sendError(conn, 404, headOnly), 404);
    auto ticket = site.guard->admit(conn);
    int status = ticket ? sendOpenFile(conn, fd, st, contentType, headOnly, extraHeaders, site) : sendBusy(conn, headOnly);
    ::close(fd);
    return status;
}

// "/<bundle>.app/web/<rest>": a regular file whose real path stays inside
// the real web folder; no empty, "." or ".." segment.
int serveWebFile(mg_connection* conn, const std::string& rest, const WebSite& site, bool headOnly) {
    if (rest.empty()) return (sendError(conn, 404, headOnly), 404);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        std::string seg = rest.substr(start, slash - start);
        if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string::npos)
            return (sendError(conn, 404, headOnly), 404);
        start = slash + 1;
    }
    char folderReal[PATH_MAX], fileReal[PATH_MAX];
    if (!::realpath(site.webFolder.c_str(), folderReal)) return (sendError(conn, 404, headOnly), 404);
    std::string full = files::join(site.webFolder, rest);
    if (!::realpath(full.c_str(), fileReal)) return (sendError(conn, 404, headOnly), 404);
    std::string root = std::string(folderReal) + "/";
    if (std::strncmp(fileReal, root.c_str(), root.size()) != 0) return (sendError(conn, 404, headOnly), 404);
    return sendRegularFile(conn, fileReal, contentTypeFor(rest), headOnly, "Cache-Control: no-cache\r\n", site);
}

// "attachment" with the UTF-8 name (RFC 6266) and a plain fallback.
std::string dispositionFor(const std::string& name) {
    std::string plain;
    for (unsigned char c : name) plain += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? char(c) : '_';
    return "Content-Disposition: attachment; filename=\"" + plain + "\"; filename*=UTF-8''" +
           encodePathSegments(name) + "\r\n";
}

// "/Documents/<name>": only a listed recording's file.
int serveRecording(mg_connection* conn, const std::string& name, const WebSite& site, bool headOnly) {
    if (name.empty() || name.find('/') != std::string::npos) return (sendError(conn, 404, headOnly), 404);
    RecordingLookup found = findRecording(name, site);
    if (!found.found) return (sendError(conn, 404, headOnly), 404);
    return sendRegularFile(conn, found.filePath, contentTypeFor(name), headOnly,
                           dispositionFor(name) + "Cache-Control: no-store\r\n", site);
}

// Reads a form body of at most kMaxBodyBytes within the guard's body
// deadline: 200 when read, else the status to answer with (413 above the
// size, 408 past the deadline).
int readBody(mg_connection* conn, std::string& body, RequestGuard::Ticket& ticket) {
    char buf[8192];
    ticket.bodyStarts();
    int status = 200;
    for (;;) {
        int n = mg_read(conn, buf, sizeof buf);
        if (n <= 0) break;
        body.append(buf, size_t(n));
        if (int64_t(body.size()) > kMaxBodyBytes) {
            status = 413;
            break;
        }
    }
    ticket.bodyEnds();
    return ticket.bodyTimedOut() ? 408 : status;
}

int servePage(mg_connection* conn, const mg_request_info* ri, bool records, const WebSite& site) {
    PageRequest req;
    req.method = ri->request_method;
    // A body declared too large is refused before it would hold a worker.
    if (req.method == "POST" && ri->content_length > kMaxBodyBytes) {
        sendError(conn, 413, false);
        return 413;
    }
    auto ticket = site.guard->admit(conn);
    if (!ticket) return sendBusy(conn, req.method == "HEAD");
    if (req.method == "POST") {
        if (int status = readBody(conn, req.body, *ticket); status != 200) {
            sendError(conn, status, false);
            return status;
        }
        // A page of another site must not act through the user's browser.
        req.sameOrigin = postFromOwnPage(header(conn, "Origin"), header(conn, "Referer"), header(conn, "Host"));
        req.formBody = isFormContentType(header(conn, "Content-Type"));
    }
    return records ? records_page_callback(conn, req, site) : stations_page_callback(conn, req, site);
}

}  // namespace

int routeRequest(mg_connection* conn, const WebSite& site) {
    const mg_request_info* ri = mg_get_request_info(conn);
    if (!ri || !ri->request_method) return (sendError(conn, 400, false), 400);
    std::string method = ri->request_method;
    // The library hands over the percent-decoded path; ".." segments are
    // refused below, never resolved.
    std::string path = ri->local_uri_raw ? ri->local_uri_raw : (ri->request_uri ? ri->request_uri : "");
    bool head = method == "HEAD";
    bool readMethod = method == "GET" || head;
    // Only names of this machine: a foreign name that resolves here (DNS
    // rebinding) must not reach the pages or the recordings.
    std::string host = header(conn, "Host");
    if (!host.empty() && !site.hosts->allows(host)) {
        sendError(conn, 421, head);
        return 421;
    }

    const std::string webPrefix = "/" + site.bundleName + ".app/web/";
    const std::string docPrefix = "/Documents/";
    enum class Route { Stations, Records, WebFile, Recording, None } route = Route::None;
    if (path == "/") route = Route::Stations;
    else if (path == "/records") route = Route::Records;
    else if (!site.bundleName.empty() && path.compare(0, webPrefix.size(), webPrefix) == 0) route = Route::WebFile;
    else if (path.compare(0, docPrefix.size(), docPrefix) == 0) route = Route::Recording;

    switch (route) {
    case Route::None:
        sendError(conn, 404, head);
        return 404;
    case Route::Stations:
    case Route::Records:
        if (!readMethod && method != "POST") {
            sendError(conn, 405, false, "Allow: GET, HEAD, POST\r\n");
            return 405;
        }
        return servePage(conn, ri, route == Route::Records, site);
    case Route::WebFile:
    case Route::Recording:
        if (!readMethod) {
            sendError(conn, 405, false, "Allow: GET, HEAD\r\n");
            return 405;
        }
        if (route == Route::WebFile) return serveWebFile(conn, path.substr(webPrefix.size()), site, head);
        return serveRecording(conn, path.substr(docPrefix.size()), site, head);
    }
    return 404;
}

}  // namespace web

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
    bool known = status >= 400 && std::strcmp(web::statusText(status), "Error") != 0;
    web::sendError(conn, known ? status : 400, false);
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
        nullptr,
    };
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.log_message = quietLog;
    callbacks.http_error = ownErrorAnswer;
    callbacks.init_thread = lowerThreadPriority;
    mg_context* ctx = mg_start(&callbacks, nullptr, options);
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

std::optional<std::string> MongooseDaemon::localIPAddress() {
    char host[256] = {0};
    if (gethostname(host, 255) == 0) {
        char name[256];
        std::snprintf(name, sizeof name, "%s.local", host);
        struct hostent* he = gethostbyname(name);
        if (he && he->h_addrtype == AF_INET && he->h_addr_list && he->h_addr_list[0]) {
            struct in_addr a;
            std::memcpy(&a, he->h_addr_list[0], sizeof a);
            // A loopback answer (a hosts-file entry) is useless to another computer.
            if ((ntohl(a.s_addr) >> 24) != 127) return std::string(inet_ntoa(a));
        } else {
            herror("resolv");
        }
    } else {
        herror("resolv");
    }
    // Desktops rarely answer ".local" names: take the first IPv4 address of an
    // interface that is up and not the loopback.
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (struct ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char buf[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<struct sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) found = buf;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace kvn
