#include "platform/foundation/PropertyList.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expat.h>
#include <limits>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Utf8.h"

namespace kvn::plist {

namespace {

// Deeper nesting than this is not a settings file but an attack on the stack.
constexpr size_t kMaxDepth = 256;

std::optional<int64_t> parseInteger(std::string s) {
    auto trim = [](std::string& t) {
        size_t a = t.find_first_not_of(" \t\r\n");
        size_t b = t.find_last_not_of(" \t\r\n");
        t = a == std::string::npos ? "" : t.substr(a, b - a + 1);
    };
    trim(s);
    if (s.empty()) return std::nullopt;
    int base = 10;
    const char* p = s.c_str();
    const char* end = p + s.size();
    bool neg = false;
    if (*p == '-' || *p == '+') { neg = *p == '-'; ++p; }
    if (end - p > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) { base = 16; p += 2; }
    if (p == end || *p == '-' || *p == '+') return std::nullopt;
    unsigned long long u = 0;
    auto r = std::from_chars(p, end, u, base);
    if (r.ptr != end) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) u = std::numeric_limits<unsigned long long>::max();
    else if (r.ec != std::errc()) return std::nullopt;
    if (neg) {
        if (u > 9223372036854775808ULL) return std::numeric_limits<int64_t>::min();
        return u == 9223372036854775808ULL ? std::numeric_limits<int64_t>::min() : -int64_t(u);
    }
    // Unsigned values past the signed range are clamped rather than dropped:
    // the rest of the file stays readable.
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
    return int64_t(u);
}

// Locale-independent: the file is the same whatever LC_NUMERIC says.
std::optional<double> parseReal(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    if (a == std::string::npos) return std::nullopt;
    s = s.substr(a, b - a + 1);
    std::string lower;
    for (char c : s) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "nan") return std::nan("");
    if (lower == "+infinity" || lower == "infinity" || lower == "inf" || lower == "+inf")
        return std::numeric_limits<double>::infinity();
    if (lower == "-infinity" || lower == "-inf") return -std::numeric_limits<double>::infinity();
    const char* p = s.data();
    const char* end = s.data() + s.size();
    if (*p == '+') ++p;
    double d = 0;
    auto r = std::from_chars(p, end, d);
    if (r.ec == std::errc::result_out_of_range) {
        std::string exp(p, end);
        bool tiny = exp.find("e-") != std::string::npos || exp.find("E-") != std::string::npos;
        d = tiny ? 0.0 : (exp[0] == '-' ? -1 : 1) * std::numeric_limits<double>::max();
    } else if (r.ec != std::errc() || r.ptr != end) {
        return std::nullopt;
    }
    return d;
}

// "2026-12-16T10:00:00Z" (UTC). Fractions of a second are accepted and kept.
std::optional<double> parseIsoDate(const std::string& s) {
    int y, mo, d, h = 0, mi = 0, sec = 0;
    int n = 0;
    if (std::sscanf(s.c_str(), " %4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) < 6) return std::nullopt;
    const char* rest = s.c_str() + n;
    double frac = 0;
    if (*rest == '.') {
        // Locale-independent: "0.5" whatever LC_NUMERIC's decimal point is.
        const char* digits = rest + 1;
        const char* stop = digits;
        while (*stop >= '0' && *stop <= '9') ++stop;
        std::string text = "0." + std::string(digits, stop);
        std::from_chars(text.data(), text.data() + text.size(), frac);
        rest = stop;
    }
    if (*rest != 'Z') return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    return double(timegm(&tm)) + frac;
}

// Whole seconds in the standard form; a fraction the reader kept is written
// too (the shortest digits that read back to it), so a file read and saved
// again keeps its dates.
std::string isoDate(double t) {
    double whole = std::floor(t);
    time_t secs = time_t(whole);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    double frac = t - whole;   // exact, in [0, 1)
    if (frac > 0) {
        char digits[400];   // fixed notation of the smallest fraction
        auto r = std::to_chars(digits, digits + sizeof digits, frac, std::chars_format::fixed);
        if (r.ec == std::errc() && digits[0] == '0' && digits[1] == '.') out.append(digits + 1, r.ptr);
    }
    return out + "Z";
}

struct Frame {
    enum Type { Root, DictF, ArrayF } type;
    Value value;
    std::string pendingKey;
    bool haveKey = false;
};

struct ParseState {
    XML_Parser parser = nullptr;
    std::vector<Frame> stack;
    std::string text;          // character data of the current leaf element
    std::string leaf;          // name of the open leaf element ("" when none)
    bool sawPlist = false;
    bool failed = false;
    std::optional<Value> root;

    void fail() {
        if (!failed) {
            failed = true;
            XML_StopParser(parser, XML_FALSE);
        }
    }

    // Adds a finished value to the container on top of the stack.
    void emit(Value v) {
        Frame& top = stack.back();
        switch (top.type) {
        case Frame::Root:
            if (root) return fail();   // two top-level values
            root = std::move(v);
            break;
        case Frame::DictF:
            if (!top.haveKey) return fail();
            top.value.asDict()[top.pendingKey] = std::move(v);
            top.haveKey = false;
            break;
        case Frame::ArrayF:
            top.value.asArray().push_back(std::move(v));
            break;
        }
    }
};

bool isLeaf(const char* n) {
    static const char* leaves[] = {"key", "string", "integer", "real", "true", "false", "date", "data"};
    for (const char* l : leaves)
        if (std::strcmp(n, l) == 0) return true;
    return false;
}

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char**) {
    auto* st = static_cast<ParseState*>(ud);
    if (st->failed) return;
    if (!st->leaf.empty()) return st->fail();   // no elements inside leaves
    if (std::strcmp(name, "plist") == 0) {
        if (st->sawPlist || st->stack.size() != 1 || st->root) return st->fail();
        st->sawPlist = true;
        return;
    }
    if (st->stack.size() > kMaxDepth) return st->fail();
    if (std::strcmp(name, "dict") == 0) {
        if (st->stack.back().type == Frame::DictF && !st->stack.back().haveKey) return st->fail();
        st->stack.push_back({Frame::DictF, Value(Dict{}), {}, false});
    } else if (std::strcmp(name, "array") == 0) {
        if (st->stack.back().type == Frame::DictF && !st->stack.back().haveKey) return st->fail();
        st->stack.push_back({Frame::ArrayF, Value(Array{}), {}, false});
    } else if (isLeaf(name)) {
        Frame& top = st->stack.back();
        bool isKey = std::strcmp(name, "key") == 0;
        if (top.type == Frame::DictF && isKey == top.haveKey) return st->fail();
        if (top.type != Frame::DictF && isKey) return st->fail();
        st->leaf = name;
        st->text.clear();
    } else {
        st->fail();
    }
}

void XMLCALL onEnd(void* ud, const XML_Char* name) {
    auto* st = static_cast<ParseState*>(ud);
    if (st->failed) return;
    if (std::strcmp(name, "plist") == 0) return;
    if (std::strcmp(name, "dict") == 0 || std::strcmp(name, "array") == 0) {
        if (st->stack.size() < 2) return st->fail();
        Frame f = std::move(st->stack.back());
        st->stack.pop_back();
        if (f.type == Frame::DictF && f.haveKey) return st->fail();   // key without value
        st->emit(std::move(f.value));
        return;
    }
    std::string leaf = std::move(st->leaf);
    st->leaf.clear();
    const std::string& t = st->text;
    if (leaf == "key") {
        st->stack.back().pendingKey = t;
        st->stack.back().haveKey = true;
    } else if (leaf == "string") {
        st->emit(Value(t));
    } else if (leaf == "integer") {
        auto v = parseInteger(t);
        if (!v) return st->fail();
        st->emit(Value(static_cast<long long>(*v)));
    } else if (leaf == "real") {
        auto v = parseReal(t);
        if (!v) return st->fail();
        st->emit(Value(*v));
    } else if (leaf == "true" || leaf == "false") {
        st->emit(Value(leaf == "true"));
    } else if (leaf == "date") {
        auto v = parseIsoDate(t);
        if (!v) return st->fail();
        st->emit(Value(Date{*v}));
    } else if (leaf == "data") {
        auto v = base64::decode(t);
        if (!v) return st->fail();
        st->emit(Value(std::move(*v)));
    } else {
        st->fail();
    }
}

void XMLCALL onText(void* ud, const XML_Char* s, int len) {
    auto* st = static_cast<ParseState*>(ud);
    if (st->failed) return;
    if (!st->leaf.empty()) {
        st->text.append(s, size_t(len));
        return;
    }
    // Only white space may sit between elements.
    for (int i = 0; i < len; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return st->fail();
}

// Entity declarations have no place in a property list; refusing them keeps
// entity-expansion tricks out.
void XMLCALL onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<ParseState*>(ud)->fail();
}

// Length of the UTF-8 sequence at s[i] when it is well formed, else 0.
size_t validSequenceAt(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + n > s.size() || !utf8::isValid(std::string_view(s).substr(i, n))) return 0;
    return n;
}

// XML 1.0 carries tab, LF, CR, U+0020..U+D7FF, U+E000..U+FFFD and
// U+10000..U+10FFFF. Well-formed UTF-8 holds no surrogates, so among the
// multi-byte sequences only U+FFFE and U+FFFF (EF BF BE, EF BF BF) are left out.
bool xmlCarries(const std::string& s, size_t i, size_t n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    if (n == 3 && c == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        static_cast<unsigned char>(s[i + 2]) >= 0xBE)
        return false;
    return true;
}

void escapeInto(std::string& out, const std::string& s) {
    // A character XML cannot hold would make the file unreadable on the next
    // start (and with it every setting): such characters are dropped, and a
    // byte that is not UTF-8 becomes U+FFFD. Keys get the same treatment.
    for (size_t i = 0; i < s.size();) {
        size_t n = validSequenceAt(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (!xmlCarries(s, i, n)) {
            i += n;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        char c = s[i++];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;   // a raw CR would read back as LF
        default: out += c;
        }
    }
}

void writeValue(std::string& out, const Value& v, int depth) {
    std::string ind(size_t(depth), '\t');
    switch (v.kind()) {
    case Value::Kind::Null:
        break;   // a property list has no null; callers never see it written
    case Value::Kind::Bool:
        out += ind + (v.asBool() ? "<true/>\n" : "<false/>\n");
        break;
    case Value::Kind::Int:
        out += ind + "<integer>" + std::to_string(v.asInt()) + "</integer>\n";
        break;
    case Value::Kind::Real: {
        double d = v.asReal();
        char buf[64];
        if (std::isnan(d)) std::snprintf(buf, sizeof buf, "nan");
        else if (std::isinf(d)) std::snprintf(buf, sizeof buf, d > 0 ? "+infinity" : "-infinity");
        else {
            // Shortest text that reads back as the same double.
            auto r = std::to_chars(buf, buf + sizeof buf - 1, d);
            *r.ptr = '\0';
        }
        out += ind + "<real>" + buf + "</real>\n";
        break;
    }
    case Value::Kind::String:
        out += ind + "<string>";
        escapeInto(out, v.asString());
        out += "</string>\n";
        break;
    case Value::Kind::Date:
        out += ind + "<date>" + isoDate(v.asDate().secondsSince1970) + "</date>\n";
        break;
    case Value::Kind::Data:
        out += ind + "<data>" + base64::encode(v.asData()) + "</data>\n";
        break;
    case Value::Kind::Array:
        if (v.asArray().empty()) { out += ind + "<array/>\n"; break; }
        out += ind + "<array>\n";
        for (const auto& e : v.asArray())
            if (!e.isNull()) writeValue(out, e, depth + 1);
        out += ind + "</array>\n";
        break;
    case Value::Kind::Dict:
        if (v.asDict().empty()) { out += ind + "<dict/>\n"; break; }
        out += ind + "<dict>\n";
        for (const auto& [k, e] : v.asDict()) {
            if (e.isNull()) continue;
            out += ind + "\t<key>";
            escapeInto(out, k);
            out += "</key>\n";
            writeValue(out, e, depth + 1);
        }
        out += ind + "</dict>\n";
        break;
    }
}

}  // namespace

std::optional<Value> parse(const std::string& xml) {
    ParseState st;
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (!p) return std::nullopt;
    st.parser = p;
    st.stack.push_back({Frame::Root, Value(), {}, false});
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    XML_SetEntityDeclHandler(p, onEntityDecl);
    XML_Status s = XML_Parse(p, xml.data(), int(xml.size()), XML_TRUE);
    XML_ParserFree(p);
    if (s != XML_STATUS_OK || st.failed || st.stack.size() != 1 || !st.root) return std::nullopt;
    return std::move(st.root);
}

std::string write(const Value& root) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    writeValue(out, root.isNull() ? Value(Dict{}) : root, 0);
    out += "</plist>\n";
    return out;
}

std::optional<Value> readFile(const std::string& path) {
    auto text = files::readFile(path);
    if (!text) return std::nullopt;
    // expat takes an int length; anything this large is not a settings file.
    if (text->size() > size_t(std::numeric_limits<int>::max())) return std::nullopt;
    return parse(*text);
}

bool writeFile(const std::string& path, const Value& root) {
    return files::writeFileAtomically(path, write(root));
}

}  // namespace kvn::plist
