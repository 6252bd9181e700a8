// Addresses: the check and the parser agree on every text, and the percent
// coding reads back what it wrote.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"

using namespace kvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    fuzz::checkAddressAgreement(text);
    (void)percentDecode(text, true);
    auto back = percentDecode(percentEncode(text));
    FUZZ_CHECK(back && *back == text);
    return 0;
}
