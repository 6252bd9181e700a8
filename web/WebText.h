#pragma once
// Text handling of the web-management site: escaping what goes into pages,
// encoding links, filling templates and reading form posts. Everything here
// is pure and thread-safe: the server's workers call it while building pages.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kvn::web {

// & < > " ' as character references, so a value never becomes markup.
std::string htmlEscape(std::string_view s);

// Percent-encodes each "/"-separated segment as UTF-8 bytes (RFC 3986: only
// unreserved characters stay), keeping the separators.
std::string encodePathSegments(std::string_view path);

// A template is not a format string: "%@" becomes the bundle name, "%%" one
// "%", and every other "%" stays as it is.
std::string fillTemplate(std::string_view tpl, std::string_view bundleName);

// A whole decimal number with an optional sign and nothing else ("12", "-1");
// none for "", " 1", "1.0", "0x1", "1e3", "nan" or an out-of-range value.
std::optional<int64_t> parseWholeNumber(std::string_view s);

// The leading numeric part of a text, as the platform's lenient reading does
// ("17abc" -> 17, "  2.5" -> 2.5, "abc" -> 0), except that "nan", "inf" and
// hexadecimal forms never count as numbers ("0x1F" -> 0, "inf" -> 0).
double leadingNumber(std::string_view s);

// "%.0f" of a number: how a station id is written as text.
std::string idText(double objID);

// Form text as stored: strict UTF-8 (a broken sequence becomes U+FFFD), with
// the characters XML 1.0 does not allow dropped (C0 controls other than tab,
// LF and CR; U+FFFE, U+FFFF), so a property list written from it stays readable.
std::string cleanFormText(std::string_view s);

// Decodes an application/x-www-form-urlencoded body ("+" is a space, %XX a
// byte; a broken escape stays literal). The first of repeated names wins, as
// the server library's own reader does. Values are cleaned (cleanFormText).
std::map<std::string, std::string> parseFormBody(std::string_view body);

// True for "application/x-www-form-urlencoded", any case, with or without
// parameters ("; charset=UTF-8").
bool isFormContentType(std::string_view contentType);

// Size text of the records page: bytes / 1000.0 as "%d kb", or "%.1f mb"
// of that / 1000.0 from 1000.0 on.
std::string sizeText(uint64_t bytes);

}  // namespace kvn::web
