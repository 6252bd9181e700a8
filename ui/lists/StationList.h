#pragma once
// The list a list screen hands to the listening screen, as it is, never
// copied: a category's own stations (read live, so pages appended later show
// up on the carousel), a fixed list of stations (a top list), or the
// favourites' ids as texts ("%.0f" of the id), resolved when read.
// Main loop only.
#include <memory>
#include <string>
#include <vector>

#include "core/Category.h"
#include "core/Station.h"

namespace kvn {

class StationList;
using StationListRef = std::shared_ptr<const StationList>;

class StationList {
public:
    static StationListRef ofCategory(CategoryRef category);
    static StationListRef ofStations(std::vector<StationRef> stations);
    static StationListRef ofIds(std::vector<std::string> ids);

    size_t size() const;
    bool empty() const { return size() == 0; }
    // The station at i; none when i is out of range or an id no longer resolves.
    StationRef stationAt(size_t i) const;
    // The position of the station (by identity, or by id for an id list); -1 when absent.
    int indexOf(const StationRef& station) const;

    // Whether both lists hold the same entries in the same order (the same
    // station objects, or the same ids).
    bool sameEntries(const StationList& other) const;

    // The category whose stations these are (none for top lists and ids).
    const CategoryRef& category() const { return category_; }
    bool isIds() const { return kind_ == Kind::Ids; }
    const std::vector<std::string>& ids() const { return ids_; }

private:
    enum class Kind { Category, Stations, Ids };
    StationList() = default;
    Kind kind_ = Kind::Stations;
    CategoryRef category_;
    std::vector<StationRef> stations_;
    std::vector<std::string> ids_;
};

}  // namespace kvn
