/*
 * Gives three sources of stations one read-only face: a live category, a fixed vector, or id
 * texts. The factory chosen sets the kind, and the reading methods switch on it. Ids are looked up
 * in the core on each read, so an entry can exist, and count in size(), while stationAt returns
 * none for it.
 */
#include "ui/lists/StationList.h"

#include <charconv>

#include "core/AppCore.h"

namespace kvn {

StationListRef StationList::ofCategory(CategoryRef category) {
    auto l = std::shared_ptr<StationList>(new StationList());
    l->kind_ = Kind::Category;
    l->category_ = std::move(category);
    return l;
}

StationListRef StationList::ofStations(std::vector<StationRef> stations) {
    auto l = std::shared_ptr<StationList>(new StationList());
    l->kind_ = Kind::Stations;
    l->stations_ = std::move(stations);
    return l;
}

StationListRef StationList::ofIds(std::vector<std::string> ids) {
    auto l = std::shared_ptr<StationList>(new StationList());
    l->kind_ = Kind::Ids;
    l->ids_ = std::move(ids);
    return l;
}

size_t StationList::size() const {
    switch (kind_) {
    case Kind::Category: return category_ ? category_->stations().size() : 0;
    case Kind::Stations: return stations_.size();
    case Kind::Ids: return ids_.size();
    }
    return 0;
}

StationRef StationList::stationAt(size_t i) const {
    // Also covers a list made with a null category: its size is 0, so the category is never
    // dereferenced below.
    if (i >= size()) return nullptr;
    switch (kind_) {
    case Kind::Category: return category_->stations()[i];
    case Kind::Stations: return stations_[i];
    case Kind::Ids: {
        double id = 0;
        const std::string& t = ids_[i];
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
        // The whole text must be the number; with "12a" the parse ends at the "a" and no station
        // is returned.
        if (ec != std::errc() || p != t.data() + t.size()) return nullptr;
        auto core = AppCore::existing();
        return core ? core->stationByID(id) : nullptr;
    }
    }
    return nullptr;
}

int StationList::indexOf(const StationRef& station) const {
    if (!station) return -1;
    // Id lists are searched by text without resolving the entries, so a station is found even if
    // the core no longer knows its id. With duplicates the first position wins.
    if (kind_ == Kind::Ids) {
        const std::string key = station->idText();
        for (size_t i = 0; i < ids_.size(); ++i)
            if (ids_[i] == key) return int(i);
        return -1;
    }
    for (size_t i = 0, n = size(); i < n; ++i)
        if (stationAt(i) == station) return int(i);
    return -1;
}

bool StationList::sameEntries(const StationList& o) const {
    if (this == &o) return true;
    const size_t n = size();
    if (n != o.size()) return false;
    // Two id lists compare as texts. Any other pairing compares station objects, where an entry
    // that resolves to none makes the lists differ, even if both lack it.
    if (isIds() && o.isIds()) return ids_ == o.ids_;
    for (size_t i = 0; i < n; ++i) {
        StationRef a = stationAt(i), b = o.stationAt(i);
        if (a != b || !a) return false;
    }
    return true;
}

}  // namespace kvn
