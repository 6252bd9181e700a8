/*
 * Cleans the song text into a copy, then splits that copy into artist and track.
 */
#include "engine/SongText.h"

#include <strings.h>

namespace kvn {

std::pair<std::string, std::string> splitSongText(const std::string& text) {
    // Searching back from position 0 tests the prefix only.
    size_t start = text.rfind(" - ", 0) == 0 ? 3 : 0;
    std::string out;
    out.reserve(text.size() - start);
    for (size_t i = start; i < text.size();) {
        // Decoded output is not rescanned: "&amp;amp;" becomes "&amp;".
        if (text[i] == '&' && i + 5 <= text.size() && strncasecmp(text.c_str() + i, "&amp;", 5) == 0) {
            out += '&';
            i += 5;
        } else {
            out += text[i++];
        }
    }
    size_t sep = out.find(" - ");
    if (sep == std::string::npos) return {out, std::string()};
    // Later separators stay in the track: "A - B - C" gives "B - C".
    return {out.substr(0, sep), out.substr(sep + 3)};
}

}  // namespace kvn
