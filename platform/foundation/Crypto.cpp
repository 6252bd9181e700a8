/*
 * Hashes a byte string with libcrypto's one-shot EVP_Digest and spells the result in hex; the
 * public functions differ only in the digest and the letter case they pass to digestHex.
 */
#include "platform/foundation/Crypto.h"

#include <openssl/evp.h>

namespace kvn {

namespace {
std::string digestHex(const EVP_MD* md, const std::string& bytes, bool upper) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failed digest gives an empty string, which no successful MD5 or SHA-256 can produce.
    if (!EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr)) return {};
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        // High half first: byte 0x3A becomes "3a".
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}
}  // namespace

std::string md5HexUpper(const std::string& bytes) { return digestHex(EVP_md5(), bytes, true); }
std::string md5HexLower(const std::string& bytes) { return digestHex(EVP_md5(), bytes, false); }
std::string sha256HexLower(const std::string& bytes) { return digestHex(EVP_sha256(), bytes, false); }

}  // namespace kvn
