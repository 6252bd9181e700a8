#include "core/UserStationsManager.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/AppCore.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace kvn {

namespace {

double systemNow() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What the file on disk must look like for us to replace it without keeping
// a copy: a property list whose root is a dictionary and whose
// "customstations", when present, is a dictionary too.
bool isOurFile(const std::optional<Value>& root) {
    if (!root || !root->isDict()) return false;
    const Value* stations = root->find(UserStationsManager::kStationsKey);
    return !stations || stations->isDict();
}

}  // namespace

UserStationsManager::UserStationsManager()
    : UserStationsManager(files::join(paths::documents(), kFileName),
                          [] {
                              std::shared_ptr<AppCore> core = AppCore::existing();
                              return core ? core->customCategory() : CategoryRef();
                          }) {}

UserStationsManager::UserStationsManager(std::string filePath, CustomCategoryProvider customCategory, Now now)
    : filePath_(std::move(filePath)), customCategory_(std::move(customCategory)), now_(std::move(now)) {
    if (!now_) now_ = systemNow;
    loadUserStations();
}

Dict& UserStationsManager::raw() {
    Value& v = dictionary_[kStationsKey];
    if (!v.isDict()) v = Dict{};
    return v.asDict();
}

const Dict& UserStationsManager::stationsRawDictionary() const {
    static const Dict kEmpty;
    const Value* v = dictionary_.count(kStationsKey) ? &dictionary_.at(kStationsKey) : nullptr;
    return v && v->isDict() ? v->asDict() : kEmpty;
}

void UserStationsManager::loadUserStations() {
    std::optional<Value> root = plist::readFile(filePath_);
    if (root && root->isDict()) {
        for (auto& [key, value] : root->asDict()) dictionary_[key] = value;
    }
    Value* stations = nullptr;
    auto it = dictionary_.find(kStationsKey);
    if (it != dictionary_.end()) stations = &it->second;
    if (!stations || !stations->isDict()) {
        // Nothing to list. Not written now; a later write keeps an
        // unexpected file aside first (see keepUnreadableFileAside).
        dictionary_[kStationsKey] = Dict{};
        return;
    }

    Dict& rawStations = stations->asDict();
    std::vector<std::string> badKeys;
    // Records whose own id is not their key: kept, but moved under their id
    // so that edits and deletes by the station's id find them.
    std::vector<std::pair<std::string, StationRef>> rekey;
    for (auto& [key, record] : rawStations) {
        StationRef station = record.isDict() ? Station::initCustomStation(record) : nullptr;
        if (!station) {
            badKeys.push_back(key);
            continue;
        }
        if (formatID(station->objID()) != key) rekey.emplace_back(key, station);
        stationsArray_.push_back(std::move(station));
    }
    for (const std::string& key : badKeys) rawStations.erase(key);
    for (auto& [oldKey, station] : rekey) {
        Value record = rawStations[oldKey];
        rawStations.erase(oldKey);
        double id = station->objID();
        while (rawStations.count(formatID(id))) id += 1;
        station->setObjID(id);
        record.asDict()["id_channel"] = formatID(id);
        rawStations[formatID(id)] = std::move(record);
    }
    if (!badKeys.empty() || !rekey.empty()) saveChangesToFile();
}

StationRef UserStationsManager::findStation(double id) const {
    for (const StationRef& s : stationsArray_) {
        if (s->objID() == id) return s;
    }
    return nullptr;
}

void UserStationsManager::postEdited() {
    NotificationCenter::defaultCenter().post(kEditedNotification, this);
}

StationRef UserStationsManager::addStationWithName(const std::string& name, const Array& bitrates) {
    // Ids are whole seconds; a second station within the same second takes
    // the next free one instead of replacing the first.
    double id = std::round(now_());
    Dict& rawStations = raw();
    while (rawStations.count(formatID(id)) || findStation(id)) id += 1;
    std::string idText = formatID(id);

    Dict record;
    record["name"] = name;
    record["urls"] = bitrates;
    record["id_channel"] = idText;
    StationRef station = Station::initCustomStation(Value(record));
    if (!station) return nullptr;

    rawStations[idText] = Value(std::move(record));
    stationsArray_.push_back(station);
    if (customCategory_) {
        if (CategoryRef category = customCategory_()) category->addStation(station);
    }
    postEdited();
    saveChangesToFile();
    return station;
}

void UserStationsManager::editStationWithID(const std::string& stationID) {
    // Only our own stations: a catalogue station that happens to share the id
    // must never be stored as a user station.
    StationRef station = findStation(Value(stationID).doubleValue());
    if (!station) return;
    raw()[formatID(station->objID())] = Value(station->storeFormat());
    postEdited();
    saveChangesToFile();
}

void UserStationsManager::deleteStationWithID(const std::string& stationID) {
    double id = Value(stationID).doubleValue();
    Dict& rawStations = raw();
    rawStations.erase(stationID);
    rawStations.erase(formatID(id));
    auto it = std::find_if(stationsArray_.begin(), stationsArray_.end(),
                           [id](const StationRef& s) { return s->objID() == id; });
    if (it != stationsArray_.end()) {
        StationRef station = *it;
        stationsArray_.erase(it);
        if (customCategory_) {
            if (CategoryRef category = customCategory_()) {
                auto& list = category->stations();
                auto pos = std::find(list.begin(), list.end(), station);
                if (pos != list.end()) list.erase(pos);
            }
        }
    }
    postEdited();
    saveChangesToFile();
}

bool UserStationsManager::keepUnreadableFileAside() {
    if (!files::exists(filePath_)) return true;
    if (isOurFile(plist::readFile(filePath_))) return true;
    std::string aside = filePath_ + ".unreadable";
    for (int n = 1; n < 1000; ++n) {
        if (files::moveWithoutOverwrite(filePath_, aside)) {
            logLine("User stations: kept the unreadable file as %s", aside.c_str());
            return true;
        }
        if (!files::exists(aside)) break;  // the move failed for another reason
        aside = filePath_ + ".unreadable-" + std::to_string(n);
    }
    logLine("User stations: %s is unreadable and cannot be moved aside; not written", filePath_.c_str());
    return false;
}

bool UserStationsManager::saveChangesToFile() {
    raw();  // makes sure "customstations" is in the root
    if (!keepUnreadableFileAside()) return false;
    return plist::writeFile(filePath_, Value(dictionary_));
}

}  // namespace kvn
