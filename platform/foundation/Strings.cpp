/*
 * Finds the text for a key in per-language tables that are read from disk on first use and then
 * cached. A lookup settles the language if none is set, takes the table from tableFor, which
 * merges the matching files through Parser, and turns to English when the key is missing. One
 * mutex covers both the language and the cache and stays held while files are read, so setLanguage
 * and reload wait for a lookup in progress and take effect from the next one.
 */
#include "platform/foundation/Strings.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace kvn::strings {

namespace {
using Table = std::map<std::string, std::string>;

// The lead byte carries the top bits and each following byte six more: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
    }
}

// Parser for the "key" = "value"; format. A malformed entry ends the file
// (entries before it are kept) and is logged.
class Parser {
public:
    Parser(const std::string& text, const std::string& name) : s_(text), name_(name) {}

    void parseInto(Table& table) {
        for (;;) {
            skipSpace();
            if (i_ >= s_.size()) return;
            std::string key, value;
            if (!quoted(key)) return fail();
            skipSpace();
            // The short form "key"; stands for itself: the key is stored as its own text.
            if (i_ < s_.size() && s_[i_] == ';') { ++i_; table[key] = key; continue; }
            if (i_ >= s_.size() || s_[i_] != '=') return fail();
            ++i_;
            skipSpace();
            if (!quoted(value)) return fail();
            skipSpace();
            if (i_ >= s_.size() || s_[i_] != ';') return fail();
            ++i_;
            table[key] = value;
        }
    }

private:
    // Logs where reading stopped; i_ may already be past the offending character, since hex and
    // quoted advance before they test.
    void fail() { logLine("strings: %s: parse error at byte %zu", name_.c_str(), i_); }

    // Leaves i_ on the next character that matters, or at the end of the text. A block comment
    // without its closing mark swallows the rest of the file, which parseInto then takes as a
    // normal end.
    void skipSpace() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') { ++i_; continue; }
            if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                continue;
            }
            if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
                size_t e = s_.find("*/", i_ + 2);
                i_ = e == std::string::npos ? s_.size() : e + 2;
                continue;
            }
            // A UTF-8 byte-order mark at the start.
            if (i_ == 0 && s_.compare(0, 3, "\xEF\xBB\xBF") == 0) { i_ = 3; continue; }
            break;
        }
    }

    bool hex(size_t n, uint32_t& v) {
        v = 0;
        for (size_t k = 0; k < n; ++k) {
            if (i_ >= s_.size()) return false;
            char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Reads one quoted string from i_ and leaves i_ just after the closing quote. On false, out
    // may hold part of the text, so the caller must drop it. A raw line break inside the quotes is
    // kept as it is.
    bool quoted(std::string& out) {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') { out += c; continue; }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            case 'u': case 'U': {
                uint32_t cp;
                if (!hex(4, cp)) return false;
                // A surrogate pair written as two escapes.
                if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' &&
                    (s_[i_ + 1] == 'u' || s_[i_ + 1] == 'U')) {
                    i_ += 2;
                    uint32_t lo;
                    if (!hex(4, lo)) return false;
                    // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default: out += e; break;   // \" \\ \' and anything else literally
            }
        }
        return false;
    }

    // Held by reference, so the text must outlive the parser.
    const std::string& s_;
    std::string name_;
    size_t i_ = 0;
};

std::string initialLanguage() {
    // The user's message locale picks Russian; everything else reads English.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable that is set and not empty decides alone: LC_ALL=C gives English even
        // when LANG is ru_RU.UTF-8.
        if (v && *v) return std::string(v).rfind("ru", 0) == 0 ? "ru" : "en";
    }
    return "en";
}

std::mutex g_mutex;   // guards everything below
bool g_langSet = false;
std::string g_lang;
std::map<std::string, Table> g_tables;   // "<lang>/<Table>" -> entries

// The caller holds g_mutex. The returned reference survives later loads, because a std::map does
// not move its entries on insertion, but not reload(). A table that ends up empty is cached too,
// so its files are not looked for again until reload().
const Table& tableFor(const std::string& lang, const std::string& table) {
    std::string id = lang + "/" + table;
    auto it = g_tables.find(id);
    if (it != g_tables.end()) return it->second;
    Table t;
    std::string dir = files::join(files::join(paths::bundle(), "strings"), lang);
    // Files merge in byte-wise name order; a key given twice keeps the text
    // of the later file (areas should not share keys).
    for (const auto& name : files::listDirectory(dir)) {
        // The length test leaves at least the eight characters of ".strings" after the table name,
        // which the indexing of rest below relies on.
        if (name.size() < table.size() + 8 || name.compare(0, table.size(), table) != 0) continue;
        std::string rest = name.substr(table.size());
        // For Localizable, ".strings" and ".ui.strings" pass, while "Extra.strings" is refused
        // because a longer table name merely begins the same way.
        if (rest != ".strings" && (rest[0] != '.' || rest.size() < 9 ||
                                   rest.compare(rest.size() - 8, 8, ".strings") != 0))
            continue;
        std::string path = files::join(dir, name);
        if (auto text = files::readFile(path)) Parser(*text, path).parseInto(t);
    }
    return g_tables.emplace(id, std::move(t)).first->second;
}
}  // namespace

// Returns a copy, so the text stays good after the lock is released and the tables are dropped.
std::optional<std::string> lookup(const std::string& key, const std::string& table) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_langSet) { g_lang = initialLanguage(); g_langSet = true; }
    const Table& t = tableFor(g_lang, table);
    if (auto it = t.find(key); it != t.end()) return it->second;
    if (g_lang != "en") {
        const Table& en = tableFor("en", table);
        if (auto it = en.find(key); it != en.end()) return it->second;
    }
    return std::nullopt;
}

// Takes no lock of its own: lookup locks g_mutex, which is not recursive.
std::string localized(const std::string& key, const std::string& table) {
    auto v = lookup(key, table);
    return v ? *v : key;
}

// Called before the first lookup, this keeps the environment from being consulted at all. Cached
// tables can stay, since their ids include the language.
void setLanguage(const std::string& lang) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lang = lang;
    g_langSet = true;
}

// The chosen language is kept; only the entries are read again, on the next lookup.
void reload() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_tables.clear();
}

}  // namespace kvn::strings
