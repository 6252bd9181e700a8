/*
 * Reads a Value leniently as an integer, real, boolean or text, and looks up dictionary entries.
 * The conversions look at the kind first and then call the exact accessor for it, since std::get
 * throws on a mismatch. Strings are parsed by the two leading-number helpers or, for booleans, by
 * a short scan of their own. Input that does not convert ends in 0, false, nullopt or nullptr, not
 * in an error.
 */
#include "platform/foundation/Value.h"

#include <cctype>
#include <charconv>
#include <system_error>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace kvn {

namespace {
// Leading number of a text the lenient way: skips leading white space, takes
// an optional sign and the digits that follow; anything else reads as 0.
int64_t leadingInt(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) { neg = s[i] == '-'; ++i; }
    int64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        int d = s[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. With v =
        // 922337203685477580 a digit 7 still fits and gives exactly the maximum, while an 8
        // saturates; after a minus sign that gives the minimum, which is then the exact value.
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10)
            return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        v = v * 10 + d;
    }
    return neg ? -v : v;
}

// Leading decimal number ("2.5 MB" -> 2.5), independent of the C locale's
// decimal point; hexadecimal, "inf" and "nan" read as 0.
double leadingDouble(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) { neg = s[i] == '-'; ++i; }
    // from_chars would accept "inf", "nan" and a minus sign of its own, so only a digit or a point
    // may follow the sign taken above: "--5" gives 0.
    if (i >= s.size() || !(std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) return 0;
    double d = 0;
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), d, std::chars_format::fixed | std::chars_format::scientific);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large keeps its sign as infinity's stand-in; too small is 0.
        std::string digits(s.data() + i, r.ptr);
        bool big = digits.find_first_of("eE") != std::string::npos && digits.find("e-") == std::string::npos &&
                   digits.find("E-") == std::string::npos;
        d = big ? std::numeric_limits<double>::max() : 0;
    } else if (r.ec != std::errc()) {
        return 0;
    }
    if (d == 0 && r.ptr == s.data() + i) return 0;
    return neg ? -d : d;
}
}  // namespace

int64_t Value::intValue() const {
    switch (kind()) {
    case Kind::Bool: return asBool() ? 1 : 0;
    case Kind::Int: return asInt();
    case Kind::Real: {
        double d = asReal();
        if (!(d == d)) return 0;
        // Casting a double outside the int64_t range is undefined, so the cut lies slightly below
        // 2^63 (about 9.223e18).
        if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return int64_t(d);
    }
    case Kind::String: return leadingInt(asString());
    default: return 0;
    }
}

double Value::doubleValue() const {
    switch (kind()) {
    case Kind::Bool: return asBool() ? 1 : 0;
    case Kind::Int: return double(asInt());
    case Kind::Real: return asReal();
    case Kind::String: return leadingDouble(asString());
    case Kind::Date: return asDate().secondsSince1970;
    default: return 0;
    }
}

bool Value::boolValue() const {
    switch (kind()) {
    case Kind::Bool: return asBool();
    case Kind::Int: return asInt() != 0;
    case Kind::Real: return asReal() != 0;
    case Kind::String: {
        // Like NSString boolValue: "Y"/"y"/"T"/"t" or a non-zero leading number.
        const std::string& s = asString();
        size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i < s.size()) {
            char c = s[i];
            if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
        }
        while (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == '0')) ++i;
        // The first character after signs and zeros decides: "-007" is true, "0" runs out of text
        // and is false, "0.5" stops at the point and is false.
        return i < s.size() && s[i] >= '1' && s[i] <= '9';
    }
    default: return false;
    }
}

std::optional<std::string> Value::stringValue() const {
    if (isString()) return asString();
    return std::nullopt;
}

const Value* Value::find(const std::string& key) const {
    if (!isDict()) return nullptr;
    const auto& d = asDict();
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

// Lets the caller change the entry in place; a missing key is not inserted, as operator[] would
// do.
Value* Value::find(const std::string& key) {
    if (!isDict()) return nullptr;
    auto& d = asDict();
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

}  // namespace kvn
