#pragma once
// A catalogue category, or the category of the user's own stations. Built on
// the category-load thread, published whole; afterwards its station list grows
// on the main loop only (page loads, user-station changes).
#include <memory>
#include <string>
#include <vector>

#include "core/Station.h"
#include "platform/foundation/Value.h"

namespace kvn {

class Category;
using CategoryRef = std::shared_ptr<Category>;

class Category {
public:
    // From a "cats" entry: "name", "id_category".
    static CategoryRef initCategory(const Value& dict);
    // The user-stations category: localised "customCategoryName", id 0.
    static CategoryRef initCustoms();

    bool custom() const { return custom_; }
    const std::string& name() const { return name_; }
    int32_t catID() const { return catID_; }
    std::vector<StationRef>& stations() { return stations_; }
    const std::vector<StationRef>& stations() const { return stations_; }
    void addStation(StationRef station);

    Category() = default;
    Category(const Category&) = delete;
    Category& operator=(const Category&) = delete;

private:
    bool custom_ = false;
    std::string name_;
    int32_t catID_ = 0;
    std::vector<StationRef> stations_;
};

}  // namespace kvn
