#pragma once
// URL references. isAddress is the platform's "parses as a URL" rule
// (RFC 2396 reference: no scheme required, so a bare word parses; a text with
// a space or another character outside the URI set does not).
#include <optional>
#include <string>

namespace kvn {

struct Url {
    std::string text;     // the original text
    std::string scheme;   // lower-case, "" when relative
    std::string user;     // user info before "@" (may hold "user:password"), "" when none
    std::string host;     // lower-case; IPv6 literals without the brackets
    int port = -1;        // -1: the scheme's default
    std::string path;     // "" or starting with "/"
    std::string query;    // without "?"
    std::string fragment; // without "#"

    static std::optional<Url> parse(const std::string& text);
    // RFC 2396 URI reference (empty text: false). Illegal characters such as a
    // space, '"', '<', '>', '{', '}', '|', '\\', '^', '`' or any non-ASCII byte, and
    // malformed percent escapes, make it false.
    static bool isAddress(const std::string& text);
    // Port, or the scheme's usual one (http 80, https 443, mms 1755), -1 when unknown.
    int effectivePort() const;
    std::string pathExtension() const;   // lower-cased extension of the last path segment, "" if none
};

std::string percentEncode(const std::string& s, const char* keep = "-_.~");
std::optional<std::string> percentDecode(const std::string& s, bool plusIsSpace = false);

}  // namespace kvn
