#pragma once
// The handful of console lines the program writes (NSLog): one line on stderr.
#include <cstdarg>

namespace kvn {
void logLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}
