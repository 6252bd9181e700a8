// Property lists: any text either reads or does not; whatever reads writes
// back to a file that reads again to the same text; and any string, as key
// or value, writes a file that reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "platform/foundation/PropertyList.h"

using namespace kvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto v = plist::parse(text)) {
        std::string once = plist::write(*v);
        auto again = plist::parse(once);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(plist::write(*again) == once);
    }
    Dict d{{text, Value(text)}, {"list", Array{Value(text), Value(Dict{{text, Value(1)}})}}};
    std::string written = plist::write(Value(d));
    auto back = plist::parse(written);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->isDict() && back->find("list") != nullptr);
    return 0;
}
