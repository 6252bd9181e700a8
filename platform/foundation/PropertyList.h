#pragma once
// XML property lists (Apple's plist 1.0 DTD): dict, array, string, integer
// (64-bit, negative kept), real, true/false, date, data.
#include <optional>
#include <string>
#include "platform/foundation/Value.h"

namespace kvn::plist {
// None when the text does not parse as a property list.
std::optional<Value> parse(const std::string& xml);
std::string write(const Value& root);
// None when the file is missing, unreadable or does not parse.
std::optional<Value> readFile(const std::string& path);
// Atomic: written to a temporary file beside it, then renamed into place.
bool writeFile(const std::string& path, const Value& root);
}  // namespace kvn::plist
