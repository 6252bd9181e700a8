/*
 * Turns values into page text and posted form bodies back into values. On the way in,
 * parseFormBody splits the raw body, formDecode undoes the escapes of each name and value, and
 * cleanFormText then checks the resulting bytes as UTF-8 and rebuilds them through appendUtf8.
 * That order matters, since one character may arrive as several escapes. The other functions stand
 * alone and keep no state between calls. Nothing here escapes markup except htmlEscape, so form
 * values come back raw.
 */
#include "web/WebText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kvn::web {

// Works in one pass, so the "&" of a reference just written is not escaped again. Bytes of
// multi-byte UTF-8 characters match no case and pass through unchanged.
std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

static bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

std::string encodePathSegments(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() * 3);
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up; a negative char would
    // index before the table. 0xE9 gives "%E9".
    for (unsigned char c : path) {
        if (c == '/' || isUnreserved(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string fillTemplate(std::string_view tpl, std::string_view bundleName) {
    std::string out;
    out.reserve(tpl.size() + 64);
    // Inserted text is not scanned again, so a "%@" inside the bundle name stays literal. "%%@"
    // comes out as "%@": the pair is consumed first and the "@" is then an ordinary character.
    for (size_t i = 0; i < tpl.size(); ++i) {
        if (tpl[i] == '%' && i + 1 < tpl.size()) {
            if (tpl[i + 1] == '@') { out += bundleName; ++i; continue; }
            if (tpl[i + 1] == '%') { out += '%'; ++i; continue; }
        }
        out += tpl[i];
    }
    return out;
}

std::optional<int64_t> parseWholeNumber(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) { negative = s[i] == '-'; ++i; }
    if (i == s.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        int d = s[i] - '0';
        // Tests before multiplying, because signed overflow is undefined. With v at
        // 922337203685477580 a next digit of 7 still fits and 8 is refused. As v never exceeds
        // INT64_MAX, negating it below cannot overflow.
        if (v > (INT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

double leadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." or a lone
    // sign gives 0.
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') { ++i; ++digits; }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') { ++i; ++digits; }
    }
    if (digits == 0) return 0;
    // An exponent counts only when digits follow it ("1e" is 1).
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
            i = j;
        }
    }
    // Only the characters checked above reach strtod, so it can never read
    // "nan", "inf" or a "0x" form.
    std::string part(s.substr(start, i - start));
    double v = std::strtod(part.c_str(), nullptr);
    // A number too large for a double, such as "1e999", becomes infinity in strtod and is returned
    // as 0.
    return std::isfinite(v) ? v : 0;
}

std::string idText(double objID) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", objID);
    return buf;
}

// Expects a code point already checked by cleanFormText. U+20AC takes the three-byte branch and
// gives E2 82 AC.
static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string cleanFormText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    auto byte = [&](size_t k) { return (unsigned char)s[k]; };
    while (i < n) {
        unsigned char c = byte(i);
        uint32_t cp = 0;
        size_t len = 0;
        // Lead bytes C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF;
        // both fall to the last branch, as do stray continuation bytes.
        if (c < 0x80) { cp = c; len = 1; }
        else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; len = 2; }
        else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; len = 3; }
        else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; len = 4; }
        else { out += "\xEF\xBF\xBD"; ++i; continue; }
        size_t k = 1;
        for (; k < len; ++k) {
            if (i + k >= n) break;
            unsigned char cc = byte(i + k);
            if ((cc & 0xC0) != 0x80) break;
            // Second-byte limits rule out overlong forms, surrogates and > U+10FFFF.
            if (k == 1) {
                if (c == 0xE0 && cc < 0xA0) break;
                if (c == 0xED && cc > 0x9F) break;
                if (c == 0xF0 && cc < 0x90) break;
                if (c == 0xF4 && cc > 0x8F) break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Here k counts the bytes that did fit, at least the lead, so the loop always advances.
        // The byte that broke the sequence is read again as a new start: E2 82 41 gives one U+FFFD
        // and then "A".
        if (k < len) { out += "\xEF\xBF\xBD"; i += k; continue; }
        i += len;
        bool allowed = cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
        if (allowed) appendUtf8(out, cp);
    }
    return out;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static std::string formDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::map<std::string, std::string> parseFormBody(std::string_view body) {
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos) amp = body.size();
        std::string_view pair = body.substr(pos, amp - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            // Splitting comes before decoding, so "%26" and "%3D" end up as data, not as
            // separators. A pair without "=" is a name with an empty value.
            std::string name = formDecode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
            // emplace leaves an existing entry alone, which makes the first value win. Names are
            // compared after cleaning.
            fields.emplace(cleanFormText(name), cleanFormText(value));
        }
        pos = amp + 1;
    }
    return fields;
}

bool isFormContentType(std::string_view contentType) {
    static constexpr std::string_view want = "application/x-www-form-urlencoded";
    size_t i = 0;
    while (i < contentType.size() && contentType[i] == ' ') ++i;
    if (contentType.size() - i < want.size()) return false;
    for (size_t k = 0; k < want.size(); ++k) {
        char c = contentType[i + k];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != want[k]) return false;
    }
    size_t j = i + want.size();
    while (j < contentType.size() && contentType[j] == ' ') ++j;
    // Only the end or a ";" may follow, so a longer type that merely begins with the wanted text
    // is refused.
    return j == contentType.size() || contentType[j] == ';';
}

// Kilobytes are cut, not rounded: 1999 bytes is "1 kb" and 999999 is "999 kb", while 1000000 is
// "1.0 mb".
std::string sizeText(uint64_t bytes) {
    double kb = double(bytes) / 1000.0;
    char buf[64];
    if (kb >= 1000.0)
        std::snprintf(buf, sizeof buf, "%.1f mb", kb / 1000.0);
    else
        std::snprintf(buf, sizeof buf, "%d kb", int(kb));
    return buf;
}

}  // namespace kvn::web
