#pragma once
// Date formatting with the platform's pattern letters (dd, MM, yyyy, HH, hh, mm, ss, a).
#include <string>

namespace kvn {
double nowSeconds();   // seconds since 1970, wall clock
// Local time; "dd.MM.yyyy HH:mm", "dd/MM/yyyy hh:mm", ...
std::string formatDate(double secondsSince1970, const std::string& pattern);
}  // namespace kvn
