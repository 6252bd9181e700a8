#pragma once
// Date formatting with the platform's pattern letters (dd, MM, yyyy, HH, hh, mm, ss, a).
#include <functional>
#include <string>

namespace kvn {
double nowSeconds();   // seconds since 1970, wall clock
// Tests: the source nowSeconds() reads, so dates can follow a virtual clock;
// none restores the system clock. Any thread.
void setWallClock(std::function<double()> source);
// Local time; "dd.MM.yyyy HH:mm", "dd/MM/yyyy hh:mm", ...
std::string formatDate(double secondsSince1970, const std::string& pattern);
}  // namespace kvn
