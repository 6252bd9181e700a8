#pragma once
// Property lists: any text either reads or does not; whatever reads writes
// back to a file that reads again to the same value and the same text; and
// any string, as key or value, writes a file that reads.
#include <string>

#include "platform/foundation/PropertyList.h"
#include "tests/fuzz/FuzzCheck.h"

namespace kvn::fuzz {
inline void propertyList(const std::string& text) {
    if (auto v = plist::parse(text)) {
        std::string once = plist::write(*v);
        auto again = plist::parse(once);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *v);
        FUZZ_CHECK(plist::write(*again) == once);
    }
    Dict d{{text, Value(text)}, {"list", Array{Value(text), Value(Dict{{text, Value(1)}})}}};
    std::string written = plist::write(Value(d));
    auto back = plist::parse(written);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->isDict() && back->find("list") != nullptr);
}
}  // namespace kvn::fuzz
