/*
 * Converts bytes to Base64 text and back through one 64-character alphabet, whose order the range
 * tests in decode mirror. The encoder takes whole groups of three bytes and then pads what is
 * left, while the decoder gathers six bits per character and gives out a byte as soon as eight are
 * ready.
 */
#include "platform/foundation/Base64.h"

namespace kvn::base64 {

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(const uint8_t* b, size_t n) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < n; i += 3) {
        uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. The single byte 0x4D gives indexes 19 and 16, so "TQ==";
    // with a second byte only the last character is '='.
    if (i < n) {
        uint32_t v = uint32_t(b[i]) << 16;
        if (i + 1 < n) v |= uint32_t(b[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Data> decode(std::string_view text) {
    Data out;
    uint32_t acc = 0;
    int bits = 0;
    int pad = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { ++pad; continue; }
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        else return std::nullopt;
        if (pad) return std::nullopt;   // data after padding
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // Old bits are not cleared from acc: they move up and fall off the unsigned value, and the
        // mask keeps the eight wanted. After two characters bits is 12, so one byte leaves and 4
        // bits wait.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t((acc >> bits) & 0xFF));
        }
    }
    if (pad > 2) return std::nullopt;
    return out;
}

}  // namespace kvn::base64
