/*
 * Turns a status, a built page or an open file into HTTP bytes on one connection. The send
 * functions put their own headers together, sendResponse frames them with the status line and the
 * closing headers, and writeFully pushes the result out piece by piece while telling the request
 * guard what was written. Bodies that are not one string go out after a sendResponse call with
 * headOnly set, which then writes just the head. Nothing is kept between calls; the site passed in
 * supplies the stop flag and the guard.
 */
#include "web/WebAnswers.h"

#include <civetweb.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "web/RequestGuard.h"
#include "web/WebText.h"

namespace kvn::web {

namespace {

// 3000 ms gives 3.0 s; dividing by a whole 1000 would drop any fraction of a second.
constexpr double kRequestTimeoutSeconds = kRequestTimeoutMs / 1000.0;
// How long an answer may make no progress at all (see writeFully).
constexpr double kStallSeconds = 10;
constexpr const char* kPageType = "text/html; charset=utf-8";
constexpr const char* kPageHeaders = "Cache-Control: no-store\r\n";

// "Talk.MP3" gives "mp3". The search for a slash after the last dot keeps a folder's dot out:
// "a.b/talk" gives "". Lowering ASCII letters is enough to match the table below.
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
    // sendResponse adds nosniff, which tells the browser to keep to this type and not guess
    // another from the bytes.
    return "application/octet-stream";
}

// Sends an open regular file; HEAD sends the headers only.
int sendOpenFile(mg_connection* conn, const WebSite& site, int fd, const struct stat& st,
                 const std::string& contentType, bool headOnly, const std::string& extraHeaders) {
    std::string headers = extraHeaders;
    headers += "Content-Length: " + std::to_string((long long)st.st_size) + "\r\n";
    // headOnly is passed as true even for GET, since the loop below streams the body. The 200
    // returned is the status chosen for the answer, not proof that it arrived.
    if (!sendResponse(conn, site, 200, contentType, "", true, headers) || headOnly) return 200;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        // A signal that interrupts the read is not the end of the file, so the read is made again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!writeFully(conn, buf.data(), size_t(n), site)) break;  // the client went away
    }
    return 200;
}

}  // namespace

// A code without a case still gets a well-formed status line, with the word "Error".
const char* statusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// An empty range returns true without touching the connection, so callers may pass an empty body
// or page part.
bool writeFully(mg_connection* conn, const char* p, size_t n, const WebSite& site) {
    using Clock = std::chrono::steady_clock;
    auto lastProgress = Clock::now();
    while (n > 0) {
        auto before = Clock::now();
        // This must come before the write: the first such call of an admitted request starts the
        // guard's rate window, so a first write that blocks is timed too. Later ones change
        // nothing.
        noteAnswerWrite(conn, 0, true);
        // 40,000 bytes go out as 16,384, 16,384 and 7,232 when each write is taken whole. After a
        // short write the next piece starts at the first unsent byte.
        int w = mg_write(conn, p, std::min(n, kAnswerWritePiece));
        if (w > 0) {
            noteAnswerWrite(conn, size_t(w), false);
            p += w;
            n -= size_t(w);
            lastProgress = Clock::now();
            continue;
        }
        auto now = Clock::now();
        // The time spent tells a time-out from an error: a failed write that lasted 2.7 s or more
        // is tried again, one that failed after 0.1 s ends the answer. The stall is checked only
        // between writes, so with time-outs of 3 s each the answer goes on at 3, 6 and 9 s and
        // ends at 12 s.
        bool timedOut = std::chrono::duration<double>(now - before).count() >= kRequestTimeoutSeconds * 0.9;
        if (!timedOut || site.stopping.load() ||
            std::chrono::duration<double>(now - lastProgress).count() >= kStallSeconds)
            return false;
    }
    return true;
}

bool sendResponse(mg_connection* conn, const WebSite& site, int status, const std::string& contentType,
                  const std::string& body, bool headOnly, const std::string& extraHeaders) {
    // Every answer closes its connection, and a body the handler left unread
    // (a refused one) is not read on: the library would otherwise drain it,
    // holding the worker for as long as the client keeps sending.
    mg_disable_connection_keep_alive(conn);
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\nContent-Type: " +
                       contentType + "\r\n";
    // Pasted in as it stands, so each line in extraHeaders must end with CRLF, and a blank line
    // would end the head early.
    head += extraHeaders;
    head += "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    if (!writeFully(conn, head.data(), head.size(), site)) return false;
    if (headOnly) return true;
    return writeFully(conn, body.data(), body.size(), site);
}

int sendError(mg_connection* conn, const WebSite& site, int status, bool headOnly, const std::string& extraHeaders) {
    std::string body = std::to_string(status) + " " + statusText(status) + "\n";
    // For 404 the body is "404 Not Found" and a newline, 14 bytes. HEAD gets the same length
    // although no body follows.
    std::string headers =
        extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n";
    sendResponse(conn, site, status, "text/plain; charset=utf-8", body, headOnly, headers);
    return status;
}

int sendBusy(mg_connection* conn, const WebSite& site, bool headOnly) {
    return sendError(conn, site, 503, headOnly, "Retry-After: 2\r\n");
}

int sendPageHead(mg_connection* conn, const WebSite& site) {
    // Type and headers must stay those of sendPage's 200, so that HEAD and GET agree.
    sendResponse(conn, site, 200, kPageType, "", true, kPageHeaders);
    return 200;
}

int sendPage(mg_connection* conn, const WebSite& site, const BuiltPage& page, bool headOnly) {
    // The main loop could not be reached (the server is stopping).
    if (!page.ok) return sendError(conn, site, 503, headOnly);
    // Without shared blocks, html is the whole page. Pages carry no Content-Length; the closing
    // connection marks their end.
    if (!page.blocks) {
        sendResponse(conn, site, 200, kPageType, page.html, headOnly, kPageHeaders);
        return 200;
    }
    // The shared blocks go out from where they are, without a copy.
    if (!sendResponse(conn, site, 200, kPageType, "", true, kPageHeaders) || headOnly) return 200;
    // With 1000 bytes of html and insertAt 400, the first 400 bytes go out, then the blocks, then
    // the other 600. insertAt must not exceed the html's size, or the last length would wrap
    // around.
    if (writeFully(conn, page.html.data(), page.insertAt, site) &&
        writeFully(conn, page.blocks->html.data(), page.blocks->html.size(), site))
        writeFully(conn, page.html.data() + page.insertAt, page.html.size() - page.insertAt, site);
    return 200;
}

int sendRegularFile(mg_connection* conn, const WebSite& site, const std::string& path, const std::string& name,
                    bool headOnly, const std::string& extraHeaders) {
    struct stat st {};
    int fd = openRegularFile(path, st);
    if (fd < 0) return sendError(conn, site, 404, headOnly);
    // The file is opened first, so a 404 takes none of the address's places. The ticket lives
    // until the return, which keeps the whole transfer counted and held to the minimum rate.
    auto ticket = site.guard->admit(conn);
    int status = ticket ? sendOpenFile(conn, site, fd, st, contentTypeFor(name), headOnly, extraHeaders)
                        : sendBusy(conn, site, headOnly);
    ::close(fd);
    return status;
}

std::string dispositionFor(const std::string& name) {
    std::string plain;
    // Quotes and backslashes would break the quoted string, and control characters such as CR or
    // LF the header itself. Each byte outside ASCII becomes its own underscore: "é.mp3" in UTF-8
    // gives "__.mp3".
    for (unsigned char c : name) plain += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? char(c) : '_';
    return "Content-Disposition: attachment; filename=\"" + plain + "\"; filename*=UTF-8''" +
           encodePathSegments(name) + "\r\n";
}

int openRegularFile(const std::string& path, struct stat& st) {
    // O_NOFOLLOW: a link in the file's place is refused, even one swapped in
    // after the page was listed; O_NONBLOCK: a pipe cannot hold the worker.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // The caller now owns the descriptor and must close it; st describes this very file.
    return fd;
}

}  // namespace kvn::web
