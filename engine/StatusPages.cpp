#include "engine/StatusPages.h"

#include <vector>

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
    // An empty field 16 (a 16-field page whose "<pre>" part got the closing
    // comma) is no song either.
    if (fields.size() < 17 || fields[16].empty()) return std::nullopt;
    return fields[16];
}

}  // namespace kvn
