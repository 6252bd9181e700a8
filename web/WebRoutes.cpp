#include "web/WebRoutes.h"

#include <civetweb.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/foundation/Files.h"
#include "web/RequestGuard.h"
#include "web/WebAnswers.h"
#include "web/WebText.h"

namespace kvn::web {

namespace {

// The library keeps this many header fields and drops the rest unseen; its
// header need not say how many, its table does.
constexpr int kMaxHeaderFields = int(std::extent_v<decltype(mg_request_info::http_headers)>);

std::string header(mg_connection* conn, const char* name) {
    const char* v = mg_get_header(conn, name);
    return v ? std::string(v) : std::string();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path percent-decoded the way the library decodes a path, which cut
// it at a decoded NUL: "%XY" with two hex digits is its byte; '+', a bad
// escape ("%zz") and a cut one ("%", "%2") stay as they are. A decoded NUL
// is kept, for the caller to refuse.
std::string decodePath(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            int hi = hexDigit(raw[i + 1]), lo = hexDigit(raw[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += raw[i];
    }
    return out;
}

// True when every Content-Length value of the request, over all its fields
// and lists, is a plain decimal number and all name the same length. The
// library reads only the first number of the first field, so a request
// whose values disagree (RFC 9112 section 6.3) would be framed one way here
// and maybe another by whatever sent it on.
bool contentLengthsAgree(const mg_request_info* ri) {
    std::string_view length;
    bool seen = false;
    for (int i = 0; i < ri->num_headers; ++i) {
        const mg_header& h = ri->http_headers[i];
        if (!h.name || !h.value || strcasecmp(h.name, "Content-Length") != 0) continue;
        std::string_view list = h.value;
        for (;;) {
            size_t comma = list.find(',');
            std::string_view item = list.substr(0, comma);
            size_t first = item.find_first_not_of(" \t");
            if (first == std::string_view::npos) return false;
            item = item.substr(first, item.find_last_not_of(" \t") + 1 - first);
            if (item.find_first_not_of("0123456789") != std::string_view::npos) return false;
            // "007" and "7" are the same length.
            item.remove_prefix(std::min(item.find_first_not_of('0'), item.size() - 1));
            if (seen && item != length) return false;
            length = item;
            seen = true;
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    return true;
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

// Both pages: a request that passes the checks gets its form applied and
// the page built by build.
int answerPage(mg_connection* conn, const mg_request_info* ri, const WebSite& site,
               BuiltPage (*build)(const PageRequest&, const WebSite&)) {
    PageRequest req;
    req.method = ri->request_method;
    bool head = req.method == "HEAD";
    // A body declared too large is refused before it would hold a worker.
    if (req.method == "POST" && ri->content_length > kMaxBodyBytes) return sendError(conn, site, 413, false);
    auto ticket = site.guard->admit(conn);
    if (!ticket) return sendBusy(conn, site, head);
    if (req.method == "POST") {
        if (int status = readBody(conn, req.body, *ticket); status != 200) return sendError(conn, site, status, false);
        // A page of another site must not act through the user's browser.
        req.sameOrigin = postFromOwnPage(header(conn, "Origin"), header(conn, "Referer"), header(conn, "Host"));
        req.formBody = isFormContentType(header(conn, "Content-Type"));
    }
    if (head) return sendPageHead(conn, site);
    return sendPage(conn, site, build(req, site), false);
}

// "/<bundle>.app/web/<rest>": a regular file whose real path stays inside
// the real web folder; no empty, "." or ".." segment.
int serveWebFile(mg_connection* conn, const mg_request_info* ri, const std::string& rest, const WebSite& site) {
    bool head = std::strcmp(ri->request_method, "HEAD") == 0;
    if (rest.empty()) return sendError(conn, site, 404, head);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        std::string seg = rest.substr(start, slash - start);
        if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string::npos)
            return sendError(conn, site, 404, head);
        start = slash + 1;
    }
    char folderReal[PATH_MAX], fileReal[PATH_MAX];
    if (!::realpath(site.webFolder.c_str(), folderReal)) return sendError(conn, site, 404, head);
    std::string full = files::join(site.webFolder, rest);
    if (!::realpath(full.c_str(), fileReal)) return sendError(conn, site, 404, head);
    std::string root = std::string(folderReal) + "/";
    if (std::strncmp(fileReal, root.c_str(), root.size()) != 0) return sendError(conn, site, 404, head);
    return sendRegularFile(conn, site, fileReal, rest, head, "Cache-Control: no-cache\r\n");
}

// "/Documents/<name>": only a listed recording's file.
int serveRecording(mg_connection* conn, const mg_request_info* ri, const std::string& name, const WebSite& site) {
    bool head = std::strcmp(ri->request_method, "HEAD") == 0;
    if (name.empty() || name.find('/') != std::string::npos) return sendError(conn, site, 404, head);
    RecordingLookup found = findRecording(name, site);
    if (!found.found) return sendError(conn, site, 404, head);
    return sendRegularFile(conn, site, found.filePath, name, head,
                           dispositionFor(name) + "Cache-Control: no-store\r\n");
}

int serveStations(mg_connection* conn, const mg_request_info* ri, const std::string&, const WebSite& site) {
    return stations_page_callback(conn, ri, site);
}

int serveRecords(mg_connection* conn, const mg_request_info* ri, const std::string&, const WebSite& site) {
    return records_page_callback(conn, ri, site);
}

// One route: a whole path, or a prefix whose rest goes to the answer. Every
// route takes GET and HEAD; the pages take POST too.
struct Route {
    enum Match { Exact, Prefix } match;
    const char* path;  // "%@" stands for the bundle name
    bool takesPost;
    int (*answer)(mg_connection* conn, const mg_request_info* ri, const std::string& rest, const WebSite& site);
};

const Route kRoutes[] = {
    {Route::Exact, "/", true, serveStations},
    {Route::Exact, "/records", true, serveRecords},
    {Route::Prefix, "/%@.app/web/", false, serveWebFile},
    {Route::Prefix, "/Documents/", false, serveRecording},
};

// The route path names, and the rest of path after a prefix; null when none.
const Route* findRoute(const std::string& path, const WebSite& site, std::string& rest) {
    for (const Route& r : kRoutes) {
        std::string routePath = r.path;
        if (size_t at = routePath.find("%@"); at != std::string::npos) {
            // No bundle name, no bundle files.
            if (site.bundleName.empty()) continue;
            routePath.replace(at, 2, site.bundleName);
        }
        if (r.match == Route::Exact ? path == routePath : path.compare(0, routePath.size(), routePath) == 0) {
            rest = path.substr(routePath.size());
            return &r;
        }
    }
    return nullptr;
}

}  // namespace

int routeRequest(mg_connection* conn, const WebSite& site) {
    const mg_request_info* ri = mg_get_request_info(conn);
    if (!ri || !ri->request_method) return sendError(conn, site, 400, false);
    std::string method = ri->request_method;
    bool head = method == "HEAD";

    // A full table of fields may have lost some (a second Content-Length,
    // a Host) that the checks below would have refused. A table filled to
    // the last field looks the same as one that overflowed: both are refused.
    if (ri->num_headers >= kMaxHeaderFields) return sendError(conn, site, 431, head);

    // One body length or none, before anything is read.
    if (!contentLengthsAgree(ri)) return sendError(conn, site, 400, head);

    // The host: only names of this machine. A foreign name that resolves
    // here (DNS rebinding) must not reach the pages or the recordings.
    std::string host = header(conn, "Host");
    if (!host.empty() && !site.hosts->allows(host)) return sendError(conn, site, 421, head);

    // The route. The library hands over the path as sent (decode_url=no),
    // so that an encoded NUL cannot cut it short ("a.mp3%00.txt" would be
    // "a.mp3"): no path holds a NUL. ".." segments are refused by the
    // answers, never resolved.
    std::string path = decodePath(ri->local_uri_raw ? ri->local_uri_raw : (ri->request_uri ? ri->request_uri : ""));
    if (path.find('\0') != std::string::npos) return sendError(conn, site, 404, head);
    std::string rest;
    const Route* route = findRoute(path, site, rest);
    if (!route) return sendError(conn, site, 404, head);

    // The method.
    if (method != "GET" && !head && !(method == "POST" && route->takesPost))
        return sendError(conn, site, 405, false, route->takesPost ? "Allow: GET, HEAD, POST\r\n" : "Allow: GET, HEAD\r\n");

    // The answer.
    return route->answer(conn, ri, rest, site);
}

int records_page_callback(mg_connection* conn, const mg_request_info* ri, const WebSite& site) {
    return answerPage(conn, ri, site, buildRecordsPage);
}

int stations_page_callback(mg_connection* conn, const mg_request_info* ri, const WebSite& site) {
    return answerPage(conn, ri, site, buildStationsPage);
}

}  // namespace kvn::web
