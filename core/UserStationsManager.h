#pragma once
// The stations the user added by hand, kept in "Documents/userstations.plist":
// an XML property list whose root dictionary holds "customstations" (station
// id text -> user-station record). Every other root key is kept as read and
// written back on each rewrite.
//
// Main thread only: the station form and the list call it there; the web
// pages hand their calls to the main loop. "customStationsEdited" (object:
// this manager) is therefore posted on the main thread.
//
// Nothing is ever lost to an unreadable file: when the file on disk does not
// read as our property list at the moment of a write, it is renamed aside
// ("userstations.plist.unreadable", then "...unreadable-1", ...) before the new
// file is written; when it cannot be moved, nothing is written.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Category.h"
#include "core/Station.h"
#include "platform/foundation/Value.h"

namespace kvn {

class UserStationsManager {
public:
    static constexpr const char* kEditedNotification = "customStationsEdited";
    static constexpr const char* kFileName = "userstations.plist";
    static constexpr const char* kStationsKey = "customstations";

    // Where added and deleted stations are mirrored (the core's user-stations
    // category; none when the catalogue has none).
    using CustomCategoryProvider = std::function<CategoryRef()>;
    // The clock for new ids (seconds since 1970).
    using Now = std::function<double()>;

    // paths::documents()/userstations.plist, mirrored into AppCore's customCategory.
    UserStationsManager();
    // Tests: any file, any category provider (may be empty), any clock.
    UserStationsManager(std::string filePath, CustomCategoryProvider customCategory, Now now = {});

    // One user station per valid record; new stations at the end.
    const std::vector<StationRef>& stationsArray() const { return stationsArray_; }
    // The file's root as read plus changes; holds "customstations".
    const Dict& dictionary() const { return dictionary_; }
    // The "customstations" dictionary inside the root.
    const Dict& stationsRawDictionary() const;

    // Adds a user station under a fresh id ("%.0f" of the current second, or
    // the next free one when that is taken). Returns the station, or none when
    // the record yields no station (then nothing is stored, posted or written).
    StationRef addStationWithName(const std::string& name, const Array& bitrates);
    // Stores the current state of the user station with that id (its name and
    // first two variants); nothing when no user station has it.
    void editStationWithID(const std::string& stationID);
    // Removes the station with that id from the file, the list and the core's
    // category; posts and writes even when no station matched.
    void deleteStationWithID(const std::string& stationID);

    // Reads the file (called by the constructors only).
    void loadUserStations();
    // Writes the whole file atomically; false when it was not written.
    bool saveChangesToFile();

    const std::string& filePath() const { return filePath_; }

private:
    Dict& raw();
    StationRef findStation(double id) const;
    void postEdited();
    bool keepUnreadableFileAside();

    std::string filePath_;
    CustomCategoryProvider customCategory_;
    Now now_;
    Dict dictionary_;                      // main thread only
    std::vector<StationRef> stationsArray_;  // main thread only
};

}  // namespace kvn
