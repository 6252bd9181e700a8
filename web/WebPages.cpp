#include "web/WebPages.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <semaphore>
#include <thread>

#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Strings.h"
#include "web/WebText.h"

namespace kvn::web {

namespace {

constexpr const char* kRecordsMarker = "<!-- Записи -->";
constexpr const char* kErrorMarker = "<!-- Ошибка -->";
constexpr const char* kStationMarker = "<!-- Радиостанция -->";

// Used when a template is missing or lacks a marker: the page still works,
// only without its looks.
constexpr const char* kFallbackRecords =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%@</title></head><body>"
    "<!-- Записи --></body></html>";
constexpr const char* kFallbackStations =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%@</title>"
    "<script>function station(el, action) { var f = el.closest('form'); "
    "f.elements['action'].value = action; f.submit(); if (window.event) window.event.preventDefault(); }</script>"
    "</head><body><!-- Ошибка --><!-- Радиостанция --></body></html>";

// The template text with its "%@" filled; the fallback when the file cannot
// be read, is not UTF-8 or lacks one of the markers.
std::string loadTemplate(const WebSite& site, const char* file, std::initializer_list<const char*> markers,
                         const char* fallback) {
    auto text = files::readFile(templatePath(site, file));
    bool usable = text.has_value();
    if (usable) {
        std::string filled = fillTemplate(*text, site.bundleName);
        size_t from = 0;
        for (const char* m : markers) {
            size_t at = filled.find(m, from);
            if (at == std::string::npos) { usable = false; break; }
            from = at;
        }
        if (usable) return filled;
    }
    return fillTemplate(fallback, site.bundleName);
}

// printf-style formatting of one fragment into the page (no 8 KiB cut).
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        size_t old = out.size();
        out.resize(old + size_t(n) + 1);
        std::vsnprintf(&out[old], size_t(n) + 1, fmt, ap2);
        out.resize(old + size_t(n));
    }
    va_end(ap2);
}

std::string localizedText(const char* key) { return strings::localized(key); }

// At most one page is formatted per processor at a time; the other workers
// sleep instead of competing with the main loop (and each other) for CPU.
class FormatSlot {
public:
    FormatSlot() { slots().acquire(); }
    ~FormatSlot() { slots().release(); }
    FormatSlot(const FormatSlot&) = delete;
    FormatSlot& operator=(const FormatSlot&) = delete;

private:
    static std::counting_semaphore<256>& slots() {
        static std::counting_semaphore<256> s(std::clamp<ptrdiff_t>(std::thread::hardware_concurrency(), 2, 256));
        return s;
    }
};

}  // namespace

std::string BuiltPage::text() const {
    if (!blocks) return html;
    std::string out;
    out.reserve(html.size() + blocks->html.size());
    out.append(html, 0, insertAt);
    out += blocks->html;
    out.append(html, insertAt, std::string::npos);
    return out;
}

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
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

static bool writeAll(mg_connection* conn, const char* data, size_t len) {
    while (len > 0) {
        size_t chunk = std::min(len, kAnswerWritePiece);
        noteAnswerWrite(conn, 0, true);
        int n = mg_write(conn, data, chunk);
        if (n <= 0) return false;
        noteAnswerWrite(conn, size_t(n), false);
        data += n;
        len -= size_t(n);
    }
    return true;
}

bool sendResponse(mg_connection* conn, int status, const std::string& contentType, const std::string& body,
                  bool headOnly, const std::string& extraHeaders) {
    // Every answer closes its connection, and a body the handler left unread
    // (a refused one) is not read on: the library would otherwise drain it,
    // holding the worker for as long as the client keeps sending.
    mg_disable_connection_keep_alive(conn);
    std::string head;
    appendf(head, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\n", status, statusText(status), contentType.c_str());
    head += extraHeaders;
    head += "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    if (!writeAll(conn, head.data(), head.size())) return false;
    if (headOnly) return true;
    return writeAll(conn, body.data(), body.size());
}

void sendError(mg_connection* conn, int status, bool headOnly, const std::string& extraHeaders) {
    std::string body;
    appendf(body, "%d %s\n", status, statusText(status));
    std::string headers = extraHeaders;
    appendf(headers, "Content-Length: %zu\r\nCache-Control: no-store\r\n", body.size());
    sendResponse(conn, status, "text/plain; charset=utf-8", body, headOnly, headers);
}

// ---- "/records" --------------------------------------------------------------

BuiltPage buildRecordsPage(const PageRequest& req, const WebSite& site) {
    BuiltPage page;
    std::optional<std::string> del, delFile;
    if (req.method == "POST" && req.formBody && req.sameOrigin) {
        auto fields = parseFormBody(req.body);
        if (auto it = fields.find("del"); it != fields.end()) del = it->second;
        if (auto it = fields.find("file"); it != fields.end()) delFile = it->second;
    }

    if (del) {
        page.ok = site.gate->run([&] {
            RecordList list = site.data->records();
            auto n = parseWholeNumber(*del);
            if (n && *n >= 0 && *n < int64_t(list.size()) && list[size_t(*n)]) {
                // A page loaded before the list changed must not delete
                // another recording than the one it showed.
                if (!delFile || *delFile == recordFileName(*list[size_t(*n)])) site.data->deleteRecord(int(*n));
            }
            site.snapshots->publish();
        });
        if (!page.ok) return page;
    }
    page.ok = true;
    PageSnapshotRef snapshot = site.snapshots->current();
    const RecordList& records = snapshot->records;

    // The files as they are now: a recording's size and date come from its
    // file at each request, and only a regular file of its own is listed (a
    // symbolic link or anything else put in its place is neither listed nor
    // served).
    std::shared_ptr<const RecordFileStates::States> fileStates = snapshot->fileStates->current();
    const RecordFileStates::States& states = *fileStates;

    std::shared_ptr<const PageSnapshot::RecordBlocks> blocks = snapshot->recordBlocks.load();
    if (!blocks || blocks->fileStates != states) {
        FormatSlot slot;
        auto made = std::make_shared<PageSnapshot::RecordBlocks>();
        std::string& out = made->html;
        out.reserve(records.size() * 1400);
        const char* bundle = site.bundleName.c_str();
        bool first = true;
        for (size_t i = 0; i < records.size(); ++i) {
            if (!records[i] || states[i * 4] == 2) continue;
            const Record& r = *records[i];
            std::string size = "0 kb", date;
            if (states[i * 4] == 1) {
                size = sizeText(uint64_t(states[i * 4 + 1]));
                date = formatDate(double(states[i * 4 + 2]), "dd.MM.yyyy HH:mm");
            }
            std::string link = htmlEscape(encodePathSegments(r.webPath));
            int idx = int(i);
            if (!first) out += "<div class=\"line\"></div>";
            first = false;
            appendf(out, "<form id=\"frm%d\" method=\"POST\">", idx);
            out += "<div class=\"record\">";
            appendf(out, "<input type=\"hidden\" value=\"%d\" name=\"del\">", idx);
            appendf(out, "<input type=\"hidden\" value=\"%s\" name=\"file\">", htmlEscape(recordFileName(r)).c_str());
            appendf(out, "<div class=\"rec_name\">%s</div>", htmlEscape(r.webName).c_str());
            appendf(out, "<div class=\"rec_date\">%s</div>", htmlEscape(date).c_str());
            appendf(out, "<div class=\"rec_time\">%s</div>", htmlEscape(r.duration).c_str());
            appendf(out, "<div class=\"rec_size\">%s</div>", htmlEscape(size).c_str());
            appendf(out,
                    "<div class=\"rec_del\"><a class=\"butdel\" onclick=\"document.getElementById('frm%d').submit();"
                    "return false;\" href=\"#\"><img src=\"/%s.app/web/images/dot.gif\" alt=\"Удалить\" width=\"27\" "
                    "height=\"23\" border=\"0\" /></a></div>",
                    idx, bundle);
            appendf(out,
                    "<div class=\"rec_load\"><a class=\"butload\" href=\"%s\"><img src=\"/%s.app/web/images/dot.gif\" "
                    "alt=\"Сохранить\" width=\"85\" height=\"23\" border=\"0\" /></a></div>",
                    link.c_str(), bundle);
            out += "</div>";
            out += "</form>";
        }
        made->fileStates = states;
        blocks = made;
        snapshot->recordBlocks.store(std::move(made));
    }

    page.html = loadTemplate(site, "records.html", {kRecordsMarker}, kFallbackRecords);
    page.insertAt = page.html.find(kRecordsMarker);
    page.blocks = std::move(blocks);
    return page;
}

// ---- "/" ---------------------------------------------------------------------

BuiltPage buildStationsPage(const PageRequest& req, const WebSite& site) {
    BuiltPage page;
    std::optional<StationPost> post;
    if (req.method == "POST" && req.formBody && req.sameOrigin) {
        auto fields = parseFormBody(req.body);
        auto get = [&](const char* name) {
            auto it = fields.find(name);
            return it == fields.end() ? std::string() : it->second;
        };
        post = StationPost{get("action"), get("id"), get("stname"), get("stadress1"),
                           get("stbitrate1"), get("stadress2"), get("stbitrate2")};
    }

    if (post) {
        page.ok = site.gate->run([&] {
            site.data->applyStationPost(*post);
            site.snapshots->publish();
        });
        if (!page.ok) return page;
    }
    page.ok = true;
    PageSnapshotRef snapshot = site.snapshots->current();
    const std::vector<StationEntry>& stations = snapshot->stations;

    FormatSlot slot;
    std::string tpl = loadTemplate(site, "stations.html", {kErrorMarker, kStationMarker}, kFallbackStations);
    size_t errorAt = tpl.find(kErrorMarker);
    size_t stationAt = tpl.find(kStationMarker, errorAt);
    std::string& out = page.html;
    out.reserve(tpl.size() + (stations.size() + 1) * 2600);
    out.append(tpl, 0, stationAt);

    const char* bundle = site.bundleName.c_str();
    std::string tName = htmlEscape(localizedText("webPageSourceStationName"));
    std::string tUrl = htmlEscape(localizedText("webPageSourceStationURL"));
    std::string tBitrate = htmlEscape(localizedText("webPageSourceStationBitrate"));
    std::string tAdd = htmlEscape(localizedText("webPageSourceStationAdd"));
    auto titles = [&] {
        out += "<div class=\"station\">";
        out += "<div class=\"ttls\">";
        appendf(out, "<div class=\"ttl1\">%s</div>", tName.c_str());
        appendf(out, "<div class=\"ttl1\">%s</div>", tUrl.c_str());
        appendf(out, "<div class=\"ttl2\">%s</div>", tBitrate.c_str());
        out += "</div>";
        out += "<div class=\"formline\">";
    };

    // The add form.
    appendf(out, "<form id=\"%d\" method=\"POST\">", 0);
    titles();
    out += "<div class=\"bigfield\"><input name=\"stname\" type=\"text\" /></div>";
    out += "<div class=\"bigfield\"><input name=\"stadress1\" type=\"text\" /></div>";
    out += "<div class=\"smallfield\"><input maxlength=\"3\" name=\"stbitrate1\" type=\"text\" /></div>";
    out += "<input id=\"actionField\" type=\"hidden\" value=\"\" name=\"action\">";
    appendf(out, "<input id=\"idField\" type=\"hidden\" value=\"%d\" name=\"id\">", 0);
    appendf(out,
            "<div class=\"but_save\"><a class=\"butadd\" href=\"#\" onclick=\"station(this, 'save')\"><img "
            "src=\"/%s.app/web/images/dot.gif\" alt=\"%s\" width=\"85\" height=\"23\" border=\"0\" /></a></div>",
            bundle, tAdd.c_str());
    out += "</div>";
    out += "<div class=\"formline\">";
    out += "<div class=\"clearfield\"></div>";
    out += "<div class=\"bigfield\"><input name=\"stadress2\" type=\"text\" /></div>";
    out += "<div class=\"smallfield\"><input maxlength=\"3\" name=\"stbitrate2\" type=\"text\" /></div>";
    out += "</div>";
    out += "<div class=\"pusher\"></div>";
    out += "</div>";
    out += "</form>";
    out += "<div class=\"line\"></div>";

    for (size_t i = 0; i < stations.size(); ++i) {
        const StationEntry& s = stations[i];
        if (i > 0) out += "<div class=\"line\"></div>";
        appendf(out, "<form id=\"%.0f\" method=\"POST\">", s.objID);
        titles();
        appendf(out, "<div class=\"bigfield\"><input name=\"stname\" type=\"text\" value=\"%s\"/></div>",
                htmlEscape(s.name).c_str());
        appendf(out, "<div class=\"bigfield\"><input name=\"stadress1\" type=\"text\" value=\"%s\" /></div>",
                htmlEscape(s.address1).c_str());
        appendf(out,
                "<div class=\"smallfield\"><input maxlength=\"3\" name=\"stbitrate1\" type=\"text\" value=\"%s\" "
                "/></div>",
                htmlEscape(s.bitrate1).c_str());
        out += "<input id=\"actionField\" type=\"hidden\" value=\"save\" name=\"action\">";
        appendf(out, "<input id=\"idField\" type=\"hidden\" value=\"%.0f\" name=\"id\">", s.objID);
        appendf(out,
                "<div class=\"but_del\"><a class=\"butdel\" href=\"#\" onclick=\"station(this, 'del')\"><img "
                "src=\"/%s.app/web/images/dot.gif\" alt=\"Удалить\" width=\"27\" height=\"23\" border=\"0\" "
                "/></a></div>",
                bundle);
        appendf(out,
                "<div class=\"but_save\"><a class=\"butsave\" href=\"#\" onclick=\"station(this, 'save')\"><img "
                "src=\"/%s.app/web/images/dot.gif\" alt=\"Сохранить\" width=\"85\" height=\"23\" border=\"0\" "
                "/></a></div>",
                bundle);
        out += "</div>";
        out += "<div class=\"formline\">";
        out += "<div class=\"clearfield\"></div>";
        appendf(out, "<div class=\"bigfield\"><input name=\"stadress2\" type=\"text\" value=\"%s\"/></div>",
                htmlEscape(s.address2).c_str());
        appendf(out,
                "<div class=\"smallfield\"><input maxlength=\"3\" name=\"stbitrate2\" type=\"text\" "
                "value=\"%s\"/></div>",
                htmlEscape(s.bitrate2).c_str());
        out += "</div>";
        out += "<div class=\"pusher\"></div>";
        out += "</div>";
        out += "</form>";
    }
    out.append(tpl, stationAt, std::string::npos);
    return page;
}

// ---- Answers -----------------------------------------------------------------

static int sendPage(mg_connection* conn, const PageRequest& req, const BuiltPage& page) {
    if (!page.ok) {
        // The main loop could not be reached (the server is stopping).
        sendError(conn, 503, req.method == "HEAD");
        return 503;
    }
    if (!page.blocks) {
        sendResponse(conn, 200, "text/html; charset=utf-8", page.html, req.method == "HEAD",
                     "Cache-Control: no-store\r\n");
        return 200;
    }
    // The shared blocks go out from where they are, without a copy.
    if (!sendResponse(conn, 200, "text/html; charset=utf-8", "", true, "Cache-Control: no-store\r\n") ||
        req.method == "HEAD")
        return 200;
    if (writeAll(conn, page.html.data(), page.insertAt) && writeAll(conn, page.blocks->html.data(), page.blocks->html.size()))
        writeAll(conn, page.html.data() + page.insertAt, page.html.size() - page.insertAt);
    return 200;
}

int records_page_callback(mg_connection* conn, const PageRequest& req, const WebSite& site) {
    if (req.method == "HEAD") {
        sendResponse(conn, 200, "text/html; charset=utf-8", "", true, "Cache-Control: no-store\r\n");
        return 200;
    }
    return sendPage(conn, req, buildRecordsPage(req, site));
}

int stations_page_callback(mg_connection* conn, const PageRequest& req, const WebSite& site) {
    if (req.method == "HEAD") {
        sendResponse(conn, 200, "text/html; charset=utf-8", "", true, "Cache-Control: no-store\r\n");
        return 200;
    }
    return sendPage(conn, req, buildStationsPage(req, site));
}

RecordingLookup findRecording(const std::string& name, const WebSite& site) {
    RecordingLookup result;
    PageSnapshotRef snapshot = site.snapshots->current();
    for (const auto& r : snapshot->records) {
        if (r && recordFileName(*r) == name) {
            result.found = true;
            result.filePath = r->filePath;
            break;
        }
    }
    return result;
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
    return fd;
}

std::string templatePath(const WebSite& site, const std::string& file) {
    auto lang = strings::lookup("webPageLanguage");
    if (lang && !lang->empty() && lang->find('/') == std::string::npos && *lang != "." && *lang != "..") {
        std::string localized = files::join(files::join(site.webFolder, *lang), file);
        struct stat st {};
        if (::stat(localized.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return localized;
    }
    return files::join(site.webFolder, file);
}

// ---- Hosts and origins -----------------------------------------------------------

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// One spelling per address: IPv6 as inet_ntop writes it.
std::string canonicalName(std::string name) {
    name = lower(std::move(name));
    if (!name.empty() && name.back() == '.') name.pop_back();
    in6_addr a6{};
    if (name.find(':') != std::string::npos && inet_pton(AF_INET6, name.c_str(), &a6) == 1) {
        char buf[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, &a6, buf, sizeof buf)) return buf;
    }
    return name;
}

}  // namespace

void AllowedHosts::setPort(int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = port;
    refresh();
}

void AllowedHosts::refresh() {
    names_ = {"localhost", "127.0.0.1", "::1"};
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        std::string h = canonicalName(host);
        names_.insert(h);
        names_.insert(h + ".local");
    }
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (struct ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr) continue;
            char buf[INET6_ADDRSTRLEN];
            if (i->ifa_addr->sa_family == AF_INET) {
                auto* sin = reinterpret_cast<struct sockaddr_in*>(i->ifa_addr);
                if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) names_.insert(buf);
            } else if (i->ifa_addr->sa_family == AF_INET6) {
                auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(i->ifa_addr);
                if (inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf)) names_.insert(buf);
            }
        }
        freeifaddrs(list);
    }
    refreshed_ = std::chrono::steady_clock::now();
}

bool AllowedHosts::knows(const std::string& name) {
    if (names_.count(name)) return true;
    // Every loopback address is this machine's own, not only 127.0.0.1.
    in_addr a4{};
    if (inet_pton(AF_INET, name.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127) return true;
    if (std::chrono::steady_clock::now() - refreshed_ < std::chrono::seconds(1)) return false;
    refresh();
    return names_.count(name) > 0;
}

bool AllowedHosts::allows(const std::string& hostHeader) {
    std::string name, port;
    bool hasPort = false;
    if (!hostHeader.empty() && hostHeader[0] == '[') {
        size_t close = hostHeader.find(']');
        if (close == std::string::npos) return false;
        name = hostHeader.substr(1, close - 1);
        std::string rest = hostHeader.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            hasPort = true;
            port = rest.substr(1);
        }
        if (name.find(':') == std::string::npos) return false;  // brackets hold IPv6 only
    } else {
        size_t colon = hostHeader.find(':');
        name = hostHeader.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            port = hostHeader.substr(colon + 1);
        }
    }
    if (name.empty()) return false;
    if (hasPort && (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (hasPort && std::atoi(port.c_str()) != port_) return false;
    return knows(canonicalName(name));
}

bool postFromOwnPage(const std::string& origin, const std::string& referer, const std::string& host) {
    const std::string own = lower("http://" + host);
    if (!origin.empty()) return lower(origin) == own;
    if (referer.empty()) return true;
    std::string r = lower(referer);
    if (r.compare(0, own.size(), own) != 0) return false;
    return r.size() == own.size() || r[own.size()] == '/' || r[own.size()] == '?' || r[own.size()] == '#';
}

}  // namespace kvn::web
