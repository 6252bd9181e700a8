#pragma once
// Shared by the harnesses and the corpus replay tests: a broken promise of
// the code under test throws CheckFailed. Under libFuzzer nothing catches
// it, so the run stops the way a sanitizer report stops it; the replay tests
// catch it and name the corpus file.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/foundation/Url.h"

namespace kvn::fuzz {
struct CheckFailed : std::logic_error {
    using std::logic_error::logic_error;
};
}  // namespace kvn::fuzz

#define FUZZ_CHECK(cond)                                                                              \
    do {                                                                                              \
        if (!(cond))                                                                                  \
            throw ::kvn::fuzz::CheckFailed(std::string("fuzz check failed: ") + #cond + " (" + __FILE__ + \
                                           ":" + std::to_string(__LINE__) + ")");                     \
    } while (0)

// The libFuzzer entry of a harness: the whole input as text to `check`.
#define KVN_FUZZ_ENTRY(check)                                                    \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {    \
        check(std::string(reinterpret_cast<const char*>(data), size));          \
        return 0;                                                                \
    }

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
