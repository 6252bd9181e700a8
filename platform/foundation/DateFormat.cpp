/*
 * Supplies the current time and turns a time into local text by walking a pattern of letter runs.
 * The clock source can be replaced from another thread, so it is shared under a mutex; formatDate
 * works only from the time it is given and does not read that source.
 */
#include "platform/foundation/DateFormat.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace kvn {

namespace {
std::mutex g_wallClockMutex;
std::shared_ptr<std::function<double()>> g_wallClock;   // guarded by g_wallClockMutex
}  // namespace

void setWallClock(std::function<double()> source) {
    std::lock_guard lk(g_wallClockMutex);
    g_wallClock = source ? std::make_shared<std::function<double()>>(std::move(source)) : nullptr;
}

double nowSeconds() {
    // The pointer is copied under the lock and called after it, so a source may itself call
    // setWallClock, and a replacement made meanwhile does not destroy the function while it runs.
    std::shared_ptr<std::function<double()>> source;
    {
        std::lock_guard lk(g_wallClockMutex);
        source = g_wallClock;
    }
    if (source) return (*source)();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string formatDate(double secondsSince1970, const std::string& pattern) {
    // A plain cast would round towards zero: -0.5 belongs to second -1, not to second 0.
    time_t t = time_t(std::floor(secondsSince1970));
    struct tm tm {};
    localtime_r(&t, &tm);
    std::string out;
    size_t i = 0;
    // The width is a minimum: 7 at width 2 gives "07", while 2024 at width 1 stays "2024".
    auto num = [&](int v, size_t width) {
        char b[16];
        std::snprintf(b, sizeof b, "%0*d", int(width), v);
        out += b;
    };
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'') {
            // Quoted literal text; '' is a single quote.
            size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '\'') { out += '\''; i += 2; continue; }
            while (j < pattern.size()) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') { out += '\''; j += 2; continue; }
                    break;
                }
                out += pattern[j++];
            }
            // Here j is on the closing quote, or at the end of the pattern if the quote is not
            // closed, in which case the outer loop ends.
            i = j + 1;
            continue;
        }
        size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        switch (c) {
        case 'y':
            // Two letters cut 2024 to "24"; a run of another length prints the whole year.
            if (n == 2) num((tm.tm_year + 1900) % 100, 2);
            else num(tm.tm_year + 1900, n);
            break;
        case 'M': num(tm.tm_mon + 1, n); break;
        case 'd': num(tm.tm_mday, n); break;
        case 'H': num(tm.tm_hour, n); break;
        // Hour 0 and hour 12 both leave remainder 0 and show as 12; 13 shows as 1.
        case 'h': { int h = tm.tm_hour % 12; num(h == 0 ? 12 : h, n); break; }
        case 'm': num(tm.tm_min, n); break;
        case 's': num(tm.tm_sec, n); break;
        case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
        default: out.append(n, c); break;
        }
        i += n;
    }
    return out;
}

}  // namespace kvn
