#pragma once
#include <string>
#include <string_view>

namespace kvn::utf8 {
bool isValid(std::string_view s);
// Length of an incomplete multi-byte sequence at the end of s (0 when s ends cleanly).
size_t incompleteTail(std::string_view s);
bool isAscii(std::string_view s);
}  // namespace kvn::utf8
