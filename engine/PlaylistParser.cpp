/*
 * Picks a reader by the address's path extension, fetches the text through Connector and returns
 * the first entry that Url::isAddress accepts. The M3U and PLS readers walk the text line by line,
 * while the XSPF reader runs expat, whose callbacks share an XspfState living on the reader's
 * stack. An address found in a playlist is returned as it stands: it is not fetched or parsed
 * again, even if it names another playlist.
 */
#include "engine/PlaylistParser.h"

#include <expat.h>

#include <vector>

#include "core/Connector.h"
#include "platform/foundation/Url.h"

namespace kvn {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Lines split at CR LF, CR alone or LF alone; a leading byte-order mark is
// not part of the first line.
std::vector<std::string> lines(const std::string& textIn) {
    std::string text = textIn;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
            // Skips the LF of a CR LF pair, so "a\r\nb" gives "a" and "b" with no empty line
            // between them.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    // Keeps a last line that has no line end; "a\n" still gives one line, not two.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Passed to the expat callbacks as user data. Once found is set it stays, so the first accepted
// address wins.
struct XspfState {
    bool inLocation = false;   // a "location" element has begun (never cleared)
    std::optional<std::string> found;
    std::string run;           // the text gathered since the last element event
    void flush() {
        if (inLocation && !found && !run.empty() && Url::isAddress(run)) found = run;
        // Cleared whether or not the run was accepted, so text from one element never joins that
        // of the next.
        run.clear();
    }
};

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char**) {
    auto* st = static_cast<XspfState*>(ud);
    st->flush();
    if (std::string(name) == "location") st->inLocation = true;
}
void XMLCALL onEnd(void* ud, const XML_Char*) { static_cast<XspfState*>(ud)->flush(); }
void XMLCALL onText(void* ud, const XML_Char* s, int len) {
    auto* st = static_cast<XspfState*>(ud);
    // Appends because expat may deliver one text in several calls, for example around "&amp;"; the
    // address is judged only when flush sees the whole run.
    if (st->inLocation && !st->found) st->run.append(s, size_t(len));
}
}  // namespace

std::string PlaylistParser::pathExtension(const std::string& url) {
    auto u = Url::parse(url);
    std::string path;
    if (u) {
        path = u->path;
    } else {
        path = url;
        size_t q = path.find_first_of("?#");
        if (q != std::string::npos) path.resize(q);
    }
    // Only the last component counts: "/v1.2/live" has no extension, while "/v1.2/live.m3u" gives
    // "m3u".
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

bool PlaylistParser::checkURLForM3U(const std::string& url) { return pathExtension(url) == "m3u"; }
bool PlaylistParser::checkURLForPLS(const std::string& url) { return pathExtension(url) == "pls"; }
bool PlaylistParser::checkURLForXSPF(const std::string& url) { return pathExtension(url) == "xspf"; }

std::optional<std::string> PlaylistParser::checkAndParse(const std::string& url) {
    if (checkURLForM3U(url)) return parseM3UURL(url);
    if (checkURLForPLS(url)) return parsePLSURL(url);
    if (checkURLForXSPF(url)) return parseXSPFURL(url);
    return url;
}

std::optional<std::string> PlaylistParser::parseM3UURL(const std::string& url) {
    return parseM3UText(Connector::stringDataForURL(url));
}
std::optional<std::string> PlaylistParser::parsePLSURL(const std::string& url) {
    return parsePLSText(Connector::stringDataForURL(url));
}
std::optional<std::string> PlaylistParser::parseXSPFURL(const std::string& url) {
    return parseXSPFText(Connector::stringDataForURL(url));
}

std::optional<std::string> PlaylistParser::parseM3UText(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (const auto& raw : lines(text)) {
        std::string l = trim(raw);
        // Tested after trimming, so indented entries match, while "#EXTINF" lines and relative
        // paths fail the prefix test.
        if ((startsWith(l, "http://") || startsWith(l, "mms://")) && Url::isAddress(l)) return l;
    }
    return std::nullopt;
}

std::optional<std::string> PlaylistParser::parsePLSText(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (const auto& raw : lines(text)) {
        std::string l = trim(raw);
        if (!startsWith(l, "File")) continue;
        size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string v = l.substr(eq + 1);
        if (!v.empty() && Url::isAddress(v)) return v;
    }
    return std::nullopt;
}

std::optional<std::string> PlaylistParser::parseXSPFText(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // A named encoding overrides the one declared in the document.
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p) return std::nullopt;
    XspfState st;
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    // No handler for external entities: expat neither fetches nor expands
    // them; and no external DTD or parameter entities are read.
    bool ok = XML_Parse(p, text.data(), int(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    // A document that is not well-formed gives none, even if an address was found before the
    // error.
    if (!ok) return std::nullopt;
    st.flush();
    return st.found;
}

}  // namespace kvn
