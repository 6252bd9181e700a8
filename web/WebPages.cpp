#include "web/WebPages.h"

#include <arpa/inet.h>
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

// ---- "/records" --------------------------------------------------------------

namespace {

// One recording's form: its texts, its delete and its download button.
// size and date are the file's as shown; i is its position in the list.
void appendRecordForm(std::string& out, size_t i, const Record& r, const std::string& size, const std::string& date,
                      const char* bundle) {
    std::string link = htmlEscape(encodePathSegments(r.webPath));
    int idx = int(i);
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

// The recording blocks of the snapshot for the files as they are now: a
// recording's size and date come from its file at each request, and only a
// regular file of its own is listed (a symbolic link or anything else put
// in its place is neither listed nor served). Made once for each state of
// the files and shared by every page until they change.
std::shared_ptr<const PageSnapshot::RecordBlocks> recordBlocks(const PageSnapshot& snapshot, const WebSite& site) {
    std::shared_ptr<const RecordFileStates::States> fileStates = snapshot.fileStates->current();
    const RecordFileStates::States& states = *fileStates;
    std::shared_ptr<const PageSnapshot::RecordBlocks> blocks = snapshot.recordBlocks.load();
    if (blocks && blocks->fileStates == states) return blocks;

    FormatSlot slot;
    const RecordList& records = snapshot.records;
    auto made = std::make_shared<PageSnapshot::RecordBlocks>();
    std::string& out = made->html;
    out.reserve(records.size() * 1400);
    bool first = true;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i] || states[i * 4] == 2) continue;
        std::string size = "0 kb", date;
        if (states[i * 4] == 1) {
            size = sizeText(uint64_t(states[i * 4 + 1]));
            date = formatDate(double(states[i * 4 + 2]), "dd.MM.yyyy HH:mm");
        }
        if (!first) out += "<div class=\"line\"></div>";
        first = false;
        appendRecordForm(out, i, *records[i], size, date, site.bundleName.c_str());
    }
    made->fileStates = states;
    blocks = made;
    snapshot.recordBlocks.store(std::move(made));
    return blocks;
}

// A delete posted by a recording's form: its position, and the file name
// it showed (pages older than that field post none).
struct PostedDelete {
    std::string del;
    std::optional<std::string> file;
};

// Only a form post of our own pages counts; any other request deletes nothing.
std::optional<PostedDelete> postedDelete(const PageRequest& req) {
    if (req.method != "POST" || !req.formBody || !req.sameOrigin) return std::nullopt;
    auto fields = parseFormBody(req.body);
    auto del = fields.find("del");
    if (del == fields.end()) return std::nullopt;
    PostedDelete posted{del->second, std::nullopt};
    if (auto file = fields.find("file"); file != fields.end()) posted.file = file->second;
    return posted;
}

// Applies a delete (main loop): the position must name a recording, and
// when the page sent the file name too, the same one (a page loaded before
// the list changed must not delete another recording than the one it showed).
void applyDelete(const PostedDelete& posted, const WebSite& site) {
    RecordList list = site.data->records();
    auto n = parseWholeNumber(posted.del);
    if (n && *n >= 0 && *n < int64_t(list.size()) && list[size_t(*n)]) {
        if (!posted.file || *posted.file == recordFileName(*list[size_t(*n)])) site.data->deleteRecord(int(*n));
    }
    site.snapshots->publish();
}

}  // namespace

BuiltPage buildRecordsPage(const PageRequest& req, const WebSite& site) {
    BuiltPage page;
    if (auto del = postedDelete(req)) {
        page.ok = site.gate->run([&] { applyDelete(*del, site); });
        if (!page.ok) return page;
    }
    page.ok = true;
    PageSnapshotRef snapshot = site.snapshots->current();
    page.blocks = recordBlocks(*snapshot, site);
    page.html = loadTemplate(site, "records.html", {kRecordsMarker}, kFallbackRecords);
    page.insertAt = page.html.find(kRecordsMarker);
    return page;
}

// ---- "/" ---------------------------------------------------------------------

namespace {

// The fields of a form post of our own pages; none for any other request.
std::optional<StationPost> postedStation(const PageRequest& req) {
    if (req.method != "POST" || !req.formBody || !req.sameOrigin) return std::nullopt;
    auto fields = parseFormBody(req.body);
    auto get = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    return StationPost{get("action"), get("id"), get("stname"), get("stadress1"),
                       get("stbitrate1"), get("stadress2"), get("stbitrate2")};
}

// The texts every station form shows, escaped once per page.
struct StationFormTexts {
    std::string name, url, bitrate, add;
    const char* bundle;
};

// A text field of a station form. The add form's have no value and end
// " />"; a station's end "/>" or, when spaced, " />", as each field always has.
void appendField(std::string& out, bool small, const char* name, const std::string* value, bool spaced) {
    out += small ? "<div class=\"smallfield\"><input maxlength=\"3\" name=\"" : "<div class=\"bigfield\"><input name=\"";
    out += name;
    out += "\" type=\"text\"";
    if (value) appendf(out, " value=\"%s\"", htmlEscape(*value).c_str());
    out += value && !spaced ? "/></div>" : " /></div>";
}

// A button that calls the page's station(el, action) script.
void appendButton(std::string& out, const char* box, const char* look, const char* action, const char* bundle,
                  const char* alt, int width) {
    appendf(out,
            "<div class=\"%s\"><a class=\"%s\" href=\"#\" onclick=\"station(this, '%s')\"><img "
            "src=\"/%s.app/web/images/dot.gif\" alt=\"%s\" width=\"%d\" height=\"23\" border=\"0\" /></a></div>",
            box, look, action, bundle, alt, width);
}

// One form of the stations page: a station's, or the add form when station
// is null (empty fields, id 0, an add button instead of save and delete).
void appendStationForm(std::string& out, const StationEntry* station, const StationFormTexts& t) {
    std::string id = "0";
    if (station) {
        id.clear();
        appendf(id, "%.0f", station->objID);
    }
    auto value = [&](const std::string StationEntry::*field) { return station ? &(station->*field) : nullptr; };
    appendf(out, "<form id=\"%s\" method=\"POST\">", id.c_str());
    out += "<div class=\"station\">";
    out += "<div class=\"ttls\">";
    appendf(out, "<div class=\"ttl1\">%s</div>", t.name.c_str());
    appendf(out, "<div class=\"ttl1\">%s</div>", t.url.c_str());
    appendf(out, "<div class=\"ttl2\">%s</div>", t.bitrate.c_str());
    out += "</div>";
    out += "<div class=\"formline\">";
    appendField(out, false, "stname", value(&StationEntry::name), false);
    appendField(out, false, "stadress1", value(&StationEntry::address1), true);
    appendField(out, true, "stbitrate1", value(&StationEntry::bitrate1), true);
    appendf(out, "<input id=\"actionField\" type=\"hidden\" value=\"%s\" name=\"action\">", station ? "save" : "");
    appendf(out, "<input id=\"idField\" type=\"hidden\" value=\"%s\" name=\"id\">", id.c_str());
    if (station) {
        appendButton(out, "but_del", "butdel", "del", t.bundle, "Удалить", 27);
        appendButton(out, "but_save", "butsave", "save", t.bundle, "Сохранить", 85);
    } else {
        appendButton(out, "but_save", "butadd", "save", t.bundle, t.add.c_str(), 85);
    }
    out += "</div>";
    out += "<div class=\"formline\">";
    out += "<div class=\"clearfield\"></div>";
    appendField(out, false, "stadress2", value(&StationEntry::address2), false);
    appendField(out, true, "stbitrate2", value(&StationEntry::bitrate2), false);
    out += "</div>";
    out += "<div class=\"pusher\"></div>";
    out += "</div>";
    out += "</form>";
}

}  // namespace

BuiltPage buildStationsPage(const PageRequest& req, const WebSite& site) {
    BuiltPage page;
    if (auto post = postedStation(req)) {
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
    const StationFormTexts texts{htmlEscape(localizedText("webPageSourceStationName")),
                                 htmlEscape(localizedText("webPageSourceStationURL")),
                                 htmlEscape(localizedText("webPageSourceStationBitrate")),
                                 htmlEscape(localizedText("webPageSourceStationAdd")), site.bundleName.c_str()};
    // The add form ends with its own line; the stations' have one between each two.
    appendStationForm(out, nullptr, texts);
    out += "<div class=\"line\"></div>";
    for (size_t i = 0; i < stations.size(); ++i) {
        if (i > 0) out += "<div class=\"line\"></div>";
        appendStationForm(out, &stations[i], texts);
    }
    out.append(tpl, stationAt, std::string::npos);
    return page;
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
