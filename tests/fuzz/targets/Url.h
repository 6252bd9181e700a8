#pragma once
// Addresses: the check and the parser agree on every text, and the percent
// coding reads back what it wrote.
#include <string>

#include "tests/fuzz/FuzzCheck.h"

namespace kvn::fuzz {
inline void url(const std::string& text) {
    checkAddressAgreement(text);
    (void)percentDecode(text, true);
    auto back = percentDecode(percentEncode(text));
    FUZZ_CHECK(back && *back == text);
}
}  // namespace kvn::fuzz
