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

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "web/WebText.h"

namespace kvn {

namespace web {

namespace {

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

// Sends an open regular file; HEAD sends the headers only.
int sendOpenFile(mg_connection* conn, int fd, const struct stat& st, const std::string& contentType, bool headOnly,
                 const std::string& extraHeaders) {
    std::string headers = extraHeaders;
    headers += "Content-Length: " + std::to_string((long long)st.st_size) + "\r\n";
    if (!sendResponse(conn, 200, contentType, "", true, headers) || headOnly) return 200;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* p = buf.data();
        while (n > 0) {
            int w = mg_write(conn, p, size_t(n));
            if (w <= 0) return 200;  // the client went away
            p += w;
            n -= w;
        }
    }
    return 200;
}

// Sends the file at path with a 200, or a 404 when it cannot be opened with
// openFlags or is not a regular file (checked on the opened file, so a swap
// after any earlier check cannot slip a folder or device in).
int sendRegularFile(mg_connection* conn, const char* path, int openFlags, const std::string& contentType,
                    bool headOnly, const std::string& extraHeaders) {
    int fd = ::open(path, openFlags);
    if (fd < 0) return (sendError(conn, 404, headOnly), 404);
    struct stat st {};
    int status;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        sendError(conn, 404, headOnly);
        status = 404;
    } else {
        status = sendOpenFile(conn, fd, st, contentType, headOnly, extraHeaders);
    }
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
    return sendRegularFile(conn, fileReal, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, contentTypeFor(rest), headOnly,
                           "Cache-Control: no-cache\r\n");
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
    if (!found.reached) return (sendError(conn, 503, headOnly), 503);
    if (!found.found) return (sendError(conn, 404, headOnly), 404);
    return sendRegularFile(conn, found.filePath.c_str(), O_RDONLY | O_CLOEXEC, contentTypeFor(name), headOnly,
                           dispositionFor(name) + "Cache-Control: no-store\r\n");
}

// Reads a form body of at most kMaxBodyBytes; false (413 sent) above that.
bool readBody(mg_connection* conn, const mg_request_info* ri, std::string& body) {
    if (ri->content_length > kMaxBodyBytes) return false;
    char buf[8192];
    for (;;) {
        int n = mg_read(conn, buf, sizeof buf);
        if (n <= 0) break;
        body.append(buf, size_t(n));
        if (int64_t(body.size()) > kMaxBodyBytes) return false;
    }
    return true;
}

int servePage(mg_connection* conn, const mg_request_info* ri, bool records, const WebSite& site) {
    PageRequest req;
    req.method = ri->request_method;
    if (req.method == "POST") {
        if (!readBody(conn, ri, req.body)) {
            sendError(conn, 413, false);
            return 413;
        }
        // A page of another site must not act through the user's browser.
        std::string origin = header(conn, "Origin");
        std::string host = header(conn, "Host");
        req.sameOrigin = origin.empty() || (!host.empty() && origin == "http://" + host);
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

// The library's own error pages and log lines stay quiet: every answer is ours.
int quietLog(const mg_connection*, const char*) { return 1; }

// The server's threads yield to the main loop: a burst of browser requests
// (up to 100 workers formatting pages) must not make the screen stall.
void* lowerThreadPriority(const mg_context*, int) {
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
    return nullptr;
}

// Opens and at once closes a connection to 127.0.0.1:port (never blocks long).
void knockOnLoopbackPort(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(fd);
}

}  // namespace

MongooseDaemon::MongooseDaemon(std::string bundleName, std::string webFolder, std::shared_ptr<web::WebPageData> data)
    : fixedBundleName_(std::move(bundleName)), fixedWebFolder_(std::move(webFolder)), fixedData_(std::move(data)) {}

MongooseDaemon::~MongooseDaemon() { stopMongooseDaemon(); }

void MongooseDaemon::refreshSite() {
    site_.bundleName = fixedBundleName_;
    if (site_.bundleName.empty()) site_.bundleName = paths::infoString("CFBundleName");
    if (site_.bundleName.empty()) site_.bundleName = "Kalvetrin";
    site_.webFolder = fixedWebFolder_.empty() ? files::join(paths::bundle(), "web") : fixedWebFolder_;
    site_.data = fixedData_ ? fixedData_ : web::makeAppPageData();
    site_.gate = &gate_;
}

void MongooseDaemon::startMongooseDaemon(const std::string& ports) { startHTTP(ports); }

bool MongooseDaemon::startHTTP(const std::string& ports) {
    static const bool libraryReady = (mg_init_library(0), true);
    (void)libraryReady;
    stopMongooseDaemon();
    refreshSite();
    gate_.open();

    // No "document_root": the routing handler is the only thing that answers.
    const char* options[] = {
        "listening_ports", ports.c_str(),
        "num_threads", "100",
        "enable_directory_listing", "no",
        "enable_keep_alive", "no",
        "request_timeout_ms", "30000",
        "linger_timeout_ms", "2000",
        nullptr,
    };
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.log_message = quietLog;
    callbacks.init_thread = lowerThreadPriority;
    mg_context* ctx = mg_start(&callbacks, nullptr, options);
    if (!ctx) {
        logLine("web server: cannot listen on \"%s\" (port in use or not allowed)", ports.c_str());
        return false;
    }
    mg_set_request_handler(ctx, "/", handleRequest, &site_);
    mg_server_port sp[4];
    int n = mg_get_server_ports(ctx, 4, sp);
    port_ = n > 0 ? sp[0].port : 0;
    ctx_ = ctx;
    return true;
}

void MongooseDaemon::stopMongooseDaemon() {
    if (!ctx_) return;
    // Workers waiting for the main loop are released first; the library then
    // waits only for requests that are already on their way out.
    gate_.close();
    // The library's listener notices the stop only when its poll returns,
    // which takes up to two seconds on an idle server and would freeze the
    // screen that leaves. Knocking on our own port wakes it at once.
    std::atomic<bool> stopped{false};
    mg_context* ctx = ctx_;
    std::thread stopper([ctx, &stopped] {
        mg_stop(ctx);
        stopped = true;
    });
    const int port = port_;
    while (!stopped && port > 0) {
        knockOnLoopbackPort(port);
        for (int i = 0; i < 10 && !stopped; ++i) usleep(5000);
    }
    stopper.join();
    ctx_ = nullptr;
    port_ = 0;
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
