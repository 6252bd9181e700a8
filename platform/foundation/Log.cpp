/*
 * Formats a printf-style message and writes it to stderr as one line, using a stack buffer for
 * short messages and a string of the exact size for longer ones.
 */
#include "platform/foundation/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kvn {

void logLine(const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string line;
    if (n < 0) {
        // Formatting failed, so the raw format string is logged instead.
        line = fmt;
    } else if (size_t(n) < sizeof buf) {
        line.assign(buf, size_t(n));
    } else {
        // vsnprintf needs room for its terminating null, which the later resize cuts off. The
        // first pass used up ap, so it has to be started again.
        line.resize(size_t(n) + 1);
        va_start(ap, fmt);
        std::vsnprintf(line.data(), line.size(), fmt, ap);
        va_end(ap);
        line.resize(size_t(n));
    }
    // One line per call: embedded line breaks would split a message.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';
    // Keeps lines from different threads from mixing.
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kvn
