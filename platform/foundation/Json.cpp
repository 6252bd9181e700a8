/*
 * Translates between JSON text and Value by way of nlohmann's own tree. Reading first scans the
 * raw text for excessive nesting, then parses it, then copies the tree recursively into a Value;
 * writing builds a tree from the Value and dumps it. The library's exceptions are caught in parse
 * and write, so callers get nullopt or the text "null" instead.
 */
#include "platform/foundation/Json.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/Base64.h"

namespace kvn::json {

namespace {
using nlohmann::json;

// Replies deeper than this are refused rather than converted recursively.
constexpr int kMaxDepth = 256;

// Converts one node and, through recursion, its children. On false, out is left as it was and the
// whole conversion is given up, so no partly filled array or dictionary gets out.
bool toValue(const json& j, Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    switch (j.type()) {
    case json::value_t::null: out = Value(); return true;
    case json::value_t::boolean: out = Value(j.get<bool>()); return true;
    case json::value_t::number_integer: out = Value(static_cast<long long>(j.get<int64_t>())); return true;
    case json::value_t::number_unsigned: {
        uint64_t u = j.get<uint64_t>();
        // Past the signed range an integer can only be kept approximately.
        if (u > uint64_t(INT64_MAX)) out = Value(double(u));
        else out = Value(static_cast<long long>(u));
        return true;
    }
    case json::value_t::number_float: out = Value(j.get<double>()); return true;
    case json::value_t::string: out = Value(j.get<std::string>()); return true;
    case json::value_t::array: {
        Array a;
        a.reserve(j.size());
        for (const auto& e : j) {
            Value v;
            if (!toValue(e, v, depth + 1)) return false;
            a.push_back(std::move(v));
        }
        out = Value(std::move(a));
        return true;
    }
    case json::value_t::object: {
        Dict d;
        for (auto it = j.begin(); it != j.end(); ++it) {
            Value v;
            if (!toValue(it.value(), v, depth + 1)) return false;
            d[it.key()] = std::move(v);
        }
        out = Value(std::move(d));
        return true;
    }
    // Parsing text does not yield these kinds; they are listed so that the switch covers the
    // library's whole enumeration.
    case json::value_t::binary:
    case json::value_t::discarded:
        return false;
    }
    return false;
}

json fromValue(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return v.asBool();
    case Value::Kind::Int: return v.asInt();
    case Value::Kind::Real: return v.asReal();
    case Value::Kind::String: return v.asString();
    // The kind is lost in JSON: a date written here reads back as a number, and data in the case
    // below reads back as a string.
    case Value::Kind::Date: return v.asDate().secondsSince1970;
    case Value::Kind::Data: return base64::encode(v.asData());
    case Value::Kind::Array: {
        json a = json::array();
        for (const auto& e : v.asArray()) a.push_back(fromValue(e));
        return a;
    }
    case Value::Kind::Dict: {
        json o = json::object();
        for (const auto& [k, e] : v.asDict()) o[k] = fromValue(e);
        return o;
    }
    }
    return nullptr;
}

// Depth check before nlohmann builds its own (recursively destroyed) tree.
bool nestingWithin(const std::string& text, int limit) {
    // Brackets inside strings must not count, and an escaped quote must not end a string: in
    // ["[\"["] the depth reaches only 1. Mismatched brackets are not detected here; the parser
    // rejects them afterwards. With a limit of 256, the 257th open bracket fails.
    int depth = 0;
    bool inString = false, escape = false;
    for (char c : text) {
        if (inString) {
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') { if (++depth > limit) return false; }
        else if (c == ']' || c == '}') --depth;
    }
    return true;
}
}  // namespace

std::optional<Value> parse(const std::string& text) {
    // This must come before json::parse, because toValue's own depth check runs only once the tree
    // exists.
    if (!nestingWithin(text, kMaxDepth)) return std::nullopt;
    try {
        json j = json::parse(text);   // throws on syntax errors and invalid UTF-8
        Value v;
        // The outermost value has depth 0, so a number inside 256 nested arrays has depth 256 and
        // still passes, in agreement with the text scan.
        if (!toValue(j, v, 0)) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string write(const Value& v) {
    try {
        // An indent of -1 gives compact text, and non-ASCII characters are not escaped. With the
        // replace handler, invalid UTF-8 in a string becomes U+FFFD instead of making dump throw.
        return fromValue(v).dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception&) {
        return "null";
    }
}

}  // namespace kvn::json
