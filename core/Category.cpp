/*
 * Builds categories from a parsed dictionary or from localised text and appends stations to them,
 * dropping null references.
 */
#include "core/Category.h"

#include "platform/foundation/Strings.h"

namespace kvn {

CategoryRef Category::initCategory(const Value& dict) {
    auto c = std::make_shared<Category>();
    if (dict.isDict()) {
        // A missing key keeps the field's default; a name that yields no string becomes empty.
        if (const Value* n = dict.find("name")) c->name_ = n->stringValue().value_or("");
        if (const Value* id = dict.find("id_category")) c->catID_ = int32_t(id->intValue());
    }
    return c;
}

CategoryRef Category::initCustoms() {
    auto c = std::make_shared<Category>();
    c->name_ = strings::lookup("customCategoryName").value_or("");
    c->custom_ = true;
    return c;
}

void Category::addStation(StationRef station) {
    if (station) stations_.push_back(std::move(station));
}

}  // namespace kvn
