#include "platform/foundation/Utf8.h"

namespace kvn::utf8 {

namespace {
// Length of the well-formed sequence starting at i, 0 when malformed,
// -1 when it is a valid prefix cut off by the end of s.
int sequenceAt(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }   // no surrogates
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return 0;
    for (int k = 1; k < len; ++k) {
        if (i + k >= s.size()) return -1;
        unsigned char t = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) return 0;
    }
    return len;
}
}  // namespace

bool isValid(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        int n = sequenceAt(s, i);
        if (n <= 0) return false;
        i += size_t(n);
    }
    return true;
}

size_t incompleteTail(std::string_view s) {
    // A sequence is at most 4 bytes: look at the last 3 bytes for a lead byte.
    size_t start = s.size() >= 3 ? s.size() - 3 : 0;
    for (size_t i = s.size(); i > start;) {
        --i;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;   // continuation byte
        if (c < 0x80) return 0;
        return sequenceAt(s, i) == -1 ? s.size() - i : 0;
    }
    return 0;
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace kvn::utf8
