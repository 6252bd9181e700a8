#pragma once
#include <string>

namespace kvn {
// 32 upper-case hex digits of the MD5 of the bytes.
std::string md5HexUpper(const std::string& bytes);
std::string md5HexLower(const std::string& bytes);
std::string sha256HexLower(const std::string& bytes);
}  // namespace kvn
