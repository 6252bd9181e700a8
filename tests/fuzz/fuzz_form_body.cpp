// The web site's form posts: the urlencoded body reader and the number
// readers. Every name and value it hands on is strict UTF-8 that a property
// list (the user-stations file) can carry and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Utf8.h"
#include "web/WebText.h"

using namespace kvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto form = web::parseFormBody(text);
    Dict stored;
    for (const auto& [name, value] : form) {
        FUZZ_CHECK(utf8::isValid(value));
        fuzz::checkAddressAgreement(value);
        (void)web::parseWholeNumber(value);
        (void)web::leadingNumber(value);
        (void)web::htmlEscape(value);
        stored[web::cleanFormText(name)] = Value(value);
    }
    auto back = plist::parse(plist::write(Value(stored)));
    FUZZ_CHECK(back.has_value());
    for (const auto& [name, value] : stored) {
        const Value* v = back->find(name);
        FUZZ_CHECK(v != nullptr && v->isString() && *v == value);
    }
    (void)web::isFormContentType(text);
    (void)web::parseWholeNumber(text);
    (void)web::leadingNumber(text);
    return 0;
}
