#pragma once
// JSON text <-> Value. Only this module includes nlohmann/json (it is slow to compile).
#include <optional>
#include <string>
#include "platform/foundation/Value.h"

namespace kvn::json {
// Any JSON value (also "5" or "null"); none on a syntax error or invalid UTF-8.
// Callers check the kind themselves (a catalogue reply must be a dict or array).
std::optional<Value> parse(const std::string& text);
// Compact JSON text. Dates become seconds, data become base64 text.
std::string write(const Value& v);
}  // namespace kvn::json
