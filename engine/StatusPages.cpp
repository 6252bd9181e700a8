#include "engine/StatusPages.h"

#include <vector>

#include "platform/foundation/Json.h"
#include "platform/foundation/Value.h"

namespace kvn {

std::string ShoutcastStatusPage::pageURL(const std::string& streamURL) {
    return streamURL.substr(0, streamURL.find(';'));
}

std::optional<std::string> ShoutcastStatusPage::songFromPage(const std::string& page) {
    static const std::string marker = "Current Song:";
    size_t at = page.find(marker);
    if (at == std::string::npos) return std::nullopt;
    size_t from = at + marker.size() + 1;   // the character after the colon is skipped
    if (from >= page.size()) return std::nullopt;
    std::string rest = page.substr(from);
    size_t close = rest.find("</b>");
    if (close == std::string::npos) return std::nullopt;
    std::string head = rest.substr(0, close);
    size_t open = head.find("<b>");
    if (open == std::string::npos) return std::nullopt;
    std::string song = head.substr(open + 3);
    if (song.empty()) return std::nullopt;
    return song;
}

std::optional<std::string> IcecastStatusPage::pageURL(const std::string& streamURL) {
    size_t slashes = streamURL.find("//");
    std::string prefix = slashes == std::string::npos ? "" : streamURL.substr(0, slashes + 2);
    std::string rest = slashes == std::string::npos ? streamURL : streamURL.substr(slashes + 2);
    size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    return prefix + rest.substr(0, slash + 1) + "status2.xsl?mount=" + rest.substr(slash);
}

std::optional<std::string> IcecastStatusPage::songFromPage(const std::string& page) {
    std::string text = page;
    size_t pre = text.find("<pre>");
    if (pre != std::string::npos) {
        text = text.substr(pre + 5);
        size_t end = text.find("</pre>");
        if (end != std::string::npos) text = text.substr(0, end) + ",";
    }
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    // An empty field 16 (no song yet, or a page without the song column,
    // whose last field comes from the closing comma) is still this page's
    // answer: the poller keeps polling it, and an empty text shows nothing.
    if (fields.size() < 17) return std::nullopt;
    return fields[16];
}

namespace {
// The stats page turns values that look like numbers into JSON numbers (a
// song called "1999" arrives as 1999), so numbers are read back as text.
std::string textOf(const Value* v) {
    if (!v) return {};
    if (v->isString()) return v->asString();
    if (v->isInt()) return std::to_string(v->asInt());
    if (v->isReal()) return json::write(*v);
    return {};
}

// The source serves the mount when the path of its "listenurl" is the mount;
// a source without one is taken as it comes (the server filtered by mount).
bool servesMount(const Value& source, const std::string& mount) {
    if (!source.isDict()) return false;
    const Value* listen = source.find("listenurl");
    if (!listen || !listen->isString()) return true;
    return IcecastJsonStatusPage::mountOf(listen->asString()) == mount;
}
}  // namespace

std::optional<std::string> IcecastJsonStatusPage::mountOf(const std::string& streamURL) {
    size_t slashes = streamURL.find("//");
    size_t hostStart = slashes == std::string::npos ? 0 : slashes + 2;
    size_t slash = streamURL.find('/', hostStart);
    if (slash == std::string::npos) return std::nullopt;
    std::string mount = streamURL.substr(slash);
    mount.resize(mount.find_first_of("?#") == std::string::npos ? mount.size() : mount.find_first_of("?#"));
    return mount;
}

std::optional<std::string> IcecastJsonStatusPage::pageURL(const std::string& streamURL) {
    auto mount = mountOf(streamURL);
    if (!mount) return std::nullopt;
    size_t slashes = streamURL.find("//");
    size_t hostStart = slashes == std::string::npos ? 0 : slashes + 2;
    size_t slash = streamURL.find('/', hostStart);
    return streamURL.substr(0, slash + 1) + "status-json.xsl?mount=" + *mount;
}

IcecastJsonStatusPage::MountStatus IcecastJsonStatusPage::mountStatusFromPage(const std::string& page,
                                                                              const std::string& mount) {
    MountStatus status;
    auto doc = json::parse(page);
    if (!doc || !doc->isDict()) return status;
    const Value* stats = doc->find("icestats");
    if (!stats || !stats->isDict()) return status;
    const Value* sources = stats->find("source");
    if (!sources) return status;
    const Value* source = nullptr;
    if (sources->isDict()) {
        if (servesMount(*sources, mount)) source = sources;
    } else if (sources->isArray()) {
        // Without a "listenurl" a listed source cannot be told apart from the
        // others: only a match counts here.
        for (const Value& s : sources->asArray())
            if (s.isDict() && s.find("listenurl") && servesMount(s, mount)) {
                source = &s;
                break;
            }
    }
    if (!source) return status;
    status.listed = true;
    std::string title = textOf(source->find("title"));
    std::string artist = textOf(source->find("artist"));
    std::string song = artist.empty() ? title : title.empty() ? artist : artist + " - " + title;
    if (!song.empty()) status.song = song;
    return status;
}

}  // namespace kvn
