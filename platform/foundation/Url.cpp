/*
 * Checks addresses, splits them into their parts and converts text to and from percent escapes.
 * Url::parse first has isAddress vet the whole text, then cuts off fragment, query, scheme and
 * authority in that order, and what remains is the path. The parts keep their escapes; only the
 * scheme and host are changed, to lower case. Failure is reported by an empty optional or false.
 */
#include "platform/foundation/Url.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace kvn {

namespace {
// The cast matters: the ctype functions are undefined for negative values, which a plain char
// above 0x7F can have.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
// Only for characters that passed isHex; anything else gives a meaningless number.
int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// RFC 2396 "uric" plus '#' (checked separately) and '%' (checked as an escape).
bool isUriChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) return true;
    // strchr also matches the terminating zero, so a zero byte has to be refused separately.
    return std::strchr("-_.!~*'();/?:@&=+$,", c) != nullptr && c != '\0';
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool validScheme(const std::string& s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
    return true;
}
}  // namespace

namespace {
// The authority's parts. isAddress and parse both go through here, so that
// every address the first accepts the second can take apart.
struct Authority {
    std::string user;
    std::string host;
    // -1 means that no port was given, which also covers an empty one, as in "host:".
    int port = -1;
};

bool isIpv6LiteralChar(char c) { return isHex(c) || c == ':' || c == '.'; }

// "[user@]host[:port]": brackets only around a whole IPv6 literal host, a
// port of decimal digits up to 65535 (an empty port means the default).
std::optional<Authority> splitAuthority(const std::string& authIn) {
    Authority a;
    std::string auth = authIn;
    // The user part goes first, so its colons are not taken for the port: "u:p@h:80" gives user
    // "u:p", host "h" and port 80. With several '@' the last one divides.
    size_t at = auth.rfind('@');
    if (at != std::string::npos) {
        a.user = auth.substr(0, at);
        if (a.user.find_first_of("[]") != std::string::npos) return std::nullopt;
        auth.erase(0, at + 1);
    }
    std::string portText;
    bool hasPort = false;
    if (!auth.empty() && auth[0] == '[') {
        size_t close = auth.find(']');
        // A closing bracket at index 1 would mean an empty host, "[]".
        if (close == std::string::npos || close < 2) return std::nullopt;
        a.host = auth.substr(1, close - 1);
        // An IPv6 address, optionally with a zone ("fe80::1%25eth0", RFC 6874).
        size_t zone = a.host.find('%');
        // Without a zone the position is npos and the whole host is taken. In "fe80::1%25eth0" the
        // zone starts at 7, the literal is "fe80::1" and the name "eth0" starts at 10.
        std::string literal = a.host.substr(0, zone);
        if (literal.find(':') == std::string::npos) return std::nullopt;
        for (char c : literal)
            if (!isIpv6LiteralChar(c)) return std::nullopt;
        if (zone != std::string::npos) {
            if (a.host.compare(zone, 3, "%25") != 0 || zone + 3 >= a.host.size()) return std::nullopt;
            for (size_t k = zone + 3; k < a.host.size(); ++k) {
                char c = a.host[k];
                if (c == '%') continue;   // escapes were checked with the whole text
                if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~", c))) return std::nullopt;
            }
        }
        if (close + 1 < auth.size()) {
            if (auth[close + 1] != ':') return std::nullopt;
            hasPort = true;
            portText = auth.substr(close + 2);
        }
    } else {
        // The first colon divides, so a second one lands in the port text and fails the digit
        // check. An IPv6 address without brackets is refused that way.
        size_t pc = auth.find(':');
        a.host = auth.substr(0, pc);
        if (pc != std::string::npos) {
            hasPort = true;
            portText = auth.substr(pc + 1);
        }
    }
    if (a.host.find_first_of("[]") != std::string::npos) return std::nullopt;
    if (hasPort && !portText.empty()) {
        for (char c : portText)
            if (c < '0' || c > '9') return std::nullopt;
        unsigned long p = 0;
        auto r = std::from_chars(portText.data(), portText.data() + portText.size(), p);
        // A number too large for unsigned long fails through r.ec, and one that fits but exceeds
        // 65535 through the last test.
        if (r.ec != std::errc() || r.ptr != portText.data() + portText.size() || p > 65535) return std::nullopt;
        a.port = int(p);
    }
    a.host = lower(a.host);
    return a;
}
}  // namespace

// A scheme is not required, so a relative reference such as "a/b" is accepted as well.
bool Url::isAddress(const std::string& text) {
    if (text.empty()) return false;
    bool seenHash = false;
    // Brackets are allowed only around an IPv6 host (RFC 2732), right after "//".
    size_t authStart = std::string::npos, authEnd = std::string::npos;
    size_t colon = text.find(':');
    size_t firstDelim = text.find_first_of("/?#");
    size_t afterScheme = 0;
    if (colon != std::string::npos && (firstDelim == std::string::npos || colon < firstDelim) &&
        validScheme(text.substr(0, colon)))
        afterScheme = colon + 1;
    if (text.compare(afterScheme, 2, "//") == 0) {
        authStart = afterScheme + 2;
        authEnd = text.find_first_of("/?#", authStart);
        if (authEnd == std::string::npos) authEnd = text.size();
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (c == '#') {
            if (seenHash) return false;
            seenHash = true;
            continue;
        }
        if (c == '[' || c == ']') {
            if (authStart == std::string::npos || i < authStart || i >= authEnd) return false;
            continue;
        }
        if (!isUriChar(c)) return false;
    }
    // Comes after the character loop because splitAuthority skips '%' in a zone, relying on the
    // escapes having been checked.
    if (authStart != std::string::npos && !splitAuthority(text.substr(authStart, authEnd - authStart)))
        return false;
    return true;
}

std::optional<Url> Url::parse(const std::string& text) {
    if (!isAddress(text)) return std::nullopt;
    Url u;
    u.text = text;
    std::string rest = text;
    // The fragment is cut before the query because it may contain '?': "a#b?c" has the fragment
    // "b?c" and no query.
    size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        u.fragment = rest.substr(hash + 1);
        rest.resize(hash);
    }
    size_t q = rest.find('?');
    if (q != std::string::npos) {
        u.query = rest.substr(q + 1);
        rest.resize(q);
    }
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    // Query and fragment are gone by now, so only a slash can come before the colon and make it
    // part of the path, as in "a/b:c".
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash) &&
        validScheme(rest.substr(0, colon))) {
        u.scheme = lower(rest.substr(0, colon));
        rest = rest.substr(colon + 1);
    }
    if (rest.compare(0, 2, "//") == 0) {
        size_t end = rest.find('/', 2);
        auto auth = splitAuthority(rest.substr(2, end == std::string::npos ? std::string::npos : end - 2));
        if (!auth) return std::nullopt;   // isAddress said yes: never reached
        rest = end == std::string::npos ? "" : rest.substr(end);
        u.user = std::move(auth->user);
        u.host = std::move(auth->host);
        u.port = auth->port;
    }
    u.path = rest;
    return u;
}

// An explicit port wins, even 0. The scheme is compared in lower case, as parse stores it; -1
// means that no default is known here.
int Url::effectivePort() const {
    if (port >= 0) return port;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    if (scheme == "mms" || scheme == "mmsh") return scheme == "mms" ? 1755 : 80;
    return -1;
}

// Looks only at the last path segment, so a dot in a directory name does not count: "/a.b/c" gives
// "", and so does "c.", while "/x/Song.MP3" gives "mp3".
std::string Url::pathExtension() const {
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot + 1 >= last.size()) return "";
    return lower(last.substr(dot + 1));
}

// Works byte by byte, so a UTF-8 character turns into several escapes. ASCII letters and digits
// pass, as do the characters in keep, which may be null. A '%' not listed in keep becomes "%25",
// so encoding twice changes the text again.
std::string percentEncode(const std::string& s, const char* keep) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x80 && std::isalnum(u)) || (keep && c != '\0' && std::strchr(keep, c))) {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

// One malformed escape fails the whole text. A decoded character is not looked at again, so with
// plusIsSpace "a+b%2Bc" gives "a b+c". The result can hold any byte, zero included.
std::optional<std::string> percentDecode(const std::string& s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size() + 0 || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
            out += char(hexVal(s[i + 1]) * 16 + hexVal(s[i + 2]));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kvn
