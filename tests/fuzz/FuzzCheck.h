#pragma once
// Shared by the harnesses: a broken promise of the code under test stops the
// run with a message, the way a sanitizer report does.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/Url.h"

#define FUZZ_CHECK(cond)                                                          \
    do {                                                                          \
        if (!(cond)) {                                                            \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

namespace kvn::fuzz {
// What the address check accepts, the parser must take apart, and the
// reverse: a station address that passed the form must play.
inline void checkAddressAgreement(const std::string& text) {
    bool accepted = Url::isAddress(text);
    auto parsed = Url::parse(text);
    FUZZ_CHECK(accepted == parsed.has_value());
    if (parsed) {
        FUZZ_CHECK(parsed->port >= -1 && parsed->port <= 65535);
        (void)parsed->effectivePort();
        (void)parsed->pathExtension();
    }
}
}  // namespace kvn::fuzz
