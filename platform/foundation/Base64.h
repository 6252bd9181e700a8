#pragma once
// Base64 (RFC 4648, standard alphabet, padded) for property-list <data> and
// JSON. decode skips white space (plist data is wrapped) and rejects anything else.
#include <optional>
#include <string>
#include <string_view>
#include "platform/foundation/Value.h"

namespace kvn::base64 {
std::string encode(const uint8_t* bytes, size_t n);
inline std::string encode(const Data& d) { return encode(d.data(), d.size()); }
inline std::string encode(std::string_view s) { return encode(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::optional<Data> decode(std::string_view text);
}  // namespace kvn::base64
