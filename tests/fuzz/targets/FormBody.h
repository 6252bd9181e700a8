#pragma once
// The web site's form posts: the urlencoded body reader and the number
// readers. There is no body writer, so what is promised is the shape of the
// result: every name and value it hands on is strict UTF-8 that a property
// list (the user-stations file) can carry and read back unchanged, and the
// same body always reads the same.
#include <string>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Utf8.h"
#include "tests/fuzz/FuzzCheck.h"
#include "web/WebText.h"

namespace kvn::fuzz {
inline void formBody(const std::string& text) {
    auto form = web::parseFormBody(text);
    FUZZ_CHECK(web::parseFormBody(text) == form);
    Dict stored;
    for (const auto& [name, value] : form) {
        FUZZ_CHECK(utf8::isValid(value));
        checkAddressAgreement(value);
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
}
}  // namespace kvn::fuzz
