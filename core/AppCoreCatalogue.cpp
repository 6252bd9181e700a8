// The catalogue operations of the core object: station lookup, favourites
// (device store mirrored on the server), top lists, the listeners refresh and
// the recommended applications. Main loop only; the synchronous commands
// block it for their duration.
#include <algorithm>
#include <cstdlib>

#include "core/AppCore.h"
#include "core/Connector.h"
#include "core/StorageManager.h"
#include "core/UiHooks.h"
#include "core/UserStationsManager.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Strings.h"

namespace kvn {

namespace {

// Command 7 blocks the window and its list is shown nowhere, so it gets a
// few seconds, not the minute other requests get: a healthy server answers
// its short list in well under a second even over a slow link, and five
// seconds is about where a desktop starts calling a window unresponsive.
constexpr double kRecommendedAppsTimeoutSeconds = 5;
// Its list is a handful of entries of a few hundred bytes; 1 MiB holds
// thousands, and reading even a hostile reply of that size (some 350,000
// empty entries) blocks for a fraction of a second, where the general cap
// would allow seconds.
constexpr size_t kRecommendedAppsMaxBytes = 1024 * 1024;

double idFromKey(const std::string& key) { return std::strtod(key.c_str(), nullptr); }

// Puts the number in place of the first %d / %i / %u / %@ of a localised
// format (the text never reaches printf, so a stray directive is harmless).
std::string formatWithNumber(const std::string& format, int n) {
    std::string out;
    bool done = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char c = format[i + 1];
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
            size_t j = i + 1;
            if (format.compare(j, 2, "ld") == 0 || format.compare(j, 2, "lu") == 0) ++j;
            if (!done && (format[j] == 'd' || format[j] == 'i' || format[j] == 'u' || format[j] == '@')) {
                out += std::to_string(n);
                i = j;
                done = true;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

const Value* listOf(const std::optional<Value>& reply, const char* key) {
    if (!reply || !reply->isDict()) return nullptr;
    const Value* v = reply->find(key);
    return v && v->isArray() ? v : nullptr;
}

}  // namespace

// ---- Lookup --------------------------------------------------------------------

StationRef AppCore::stationByID(double id) const {
    for (const auto& cat : categories())
        for (const auto& st : cat->stations())
            if (st->objID() == id) return st;
    for (const auto& st : favStations_)
        if (st->objID() == id) return st;
    for (const auto& st : lostStations_)
        if (st->objID() == id) return st;
    if (usmanager_)
        for (const auto& st : usmanager_->stationsArray())
            if (st->objID() == id) return st;
    return nullptr;
}

CategoryRef AppCore::categoryForStation(const StationRef& station) const {
    if (!station) return nullptr;
    for (const auto& cat : categories())
        for (const auto& st : cat->stations())
            if (st->objID() == station->objID()) return cat;
    return nullptr;
}

int AppCore::indexOfCategory(const CategoryRef& category) const {
    const auto cats = categories();
    auto it = std::find(cats.begin(), cats.end(), category);
    return category && it != cats.end() ? int(it - cats.begin()) : -1;
}

CategoryRef AppCore::customCategory() const {
    for (const auto& cat : categories())
        if (cat->custom()) return cat;
    return nullptr;
}

bool AppCore::blockedStation(const StationRef& station) const {
    for (const auto& st : lostStations_)
        if (st == station) return true;
    return false;
}

StationRef AppCore::lastStation() const {
    Dict s = settingsSnapshot();
    auto it = s.find("lastStation");
    int64_t id = it == s.end() ? 0 : it->second.intValue();
    if (id == 0) return nullptr;   // 0 is stored when nothing was playing
    return stationByID(double(id));
}

// ---- Favourites ------------------------------------------------------------------

bool AppCore::isFavorite(const StationRef& station) const {
    return station && favorites_.count(station->idText()) > 0;
}

bool AppCore::addToFavorites(const StationRef& station) {
    if (!station) return false;
    if (favorites_.size() >= size_t(kMaxFavorites)) {
        AlertRequest alert;
        alert.title = strings::localized("alertFavoritesHeader");
        alert.message = formatWithNumber(strings::localized("alertFavoritesMessage"), kMaxFavorites);
        alert.cancelButton = "OK";
        hooks::showAlert(std::move(alert), true);
        return false;
    }
    std::string key = station->idText();
    if (favorites_.count(key)) return true;
    if (!storageManager_) return true;
    FavoriteStationsRef record = storageManager_->addFavoriteStation(*station);
    if (!record) return true;   // not saved: nothing changes, nothing is sent
    favorites_[key] = record;
    Connector::performAsyncJSONRequest(
        Dict{{"cmd", "8"}, {"uid", deviceUID()}, {"stationid", Array{key}}}, Connector::catalogueURL(), nullptr);
    return true;
}

void AppCore::removeFromFavorites(const StationRef& station) {
    if (!station) return;
    std::string key = station->idText();
    auto it = favorites_.find(key);
    if (it == favorites_.end() || !storageManager_) return;
    if (!storageManager_->deleteFavoriteStation(it->second)) return;
    favorites_.erase(it);
    Connector::performAsyncJSONRequest(
        Dict{{"cmd", "9"}, {"uid", deviceUID()}, {"stationid", Array{key}}}, Connector::catalogueURL(), nullptr);
}

void AppCore::loadFavorites() {
    if (mode() == CoreModeOffline) return;
    getFavoriteStations();
}

void AppCore::getFavoriteStations() {
    if (auto shell = hooks::appShell()) shell->setKeyWindowTouchesEnabled(false);
    std::weak_ptr<AppCore> weak = weak_from_this();
    Connector::performAsyncJSONRequest(Dict{{"cmd", "12"}, {"uid", deviceUID()}}, Connector::catalogueURL(),
                                       [weak](const std::optional<Value>& reply) {
                                           if (auto core = weak.lock()) core->loadFavStationCompleted(reply);
                                       });
}

void AppCore::loadFavStationCompleted(const std::optional<Value>& reply) {
    if (auto shell = hooks::appShell()) shell->setKeyWindowTouchesEnabled(true);

    if (const Value* chs = listOf(reply, "chs"))
        for (const Value& entry : chs->asArray())
            if (auto st = Station::initStation(entry)) favStations_.push_back(st);

    favorites_.clear();

    // Favourites of older versions lived in the settings: move them into the
    // store once, skipping ids already there. The entry is emptied only when
    // every id is stored, so a missing store loses nothing.
    Value older;
    {
        Dict s = settingsSnapshot();
        if (auto it = s.find("favstations"); it != s.end()) older = it->second;
    }
    if (older.isDict() && !older.asDict().empty()) {
        bool allStored = storageManager_ != nullptr;
        if (storageManager_)
            for (const auto& [key, unused] : older.asDict()) {
                double id = idFromKey(key);
                if (storageManager_->containsFavorite(id)) continue;
                if (!storageManager_->addFavoriteStationWithID(id)) allStored = false;
            }
        if (allStored) setSetting("favstations", Dict{});
    }

    if (storageManager_)
        for (const auto& record : storageManager_->favoritesList())
            favorites_[formatID(double(record->stationID))] = record;

    std::vector<std::string> drop;
    std::vector<std::string> keys;
    for (const auto& [key, unused] : favorites_) keys.push_back(key);
    for (const std::string& key : keys) {
        double id = idFromKey(key);
        if (stationByID(id)) continue;
        std::optional<Value> info = Connector::performSyncJSONRequest(
            Dict{{"cmd", "6"}, {"channels", Array{key}}}, Connector::catalogueURL());
        const Value* entry = info && info->isDict() ? info->find(formatID(id)) : nullptr;
        if (entry && entry->isDict()) {
            auto placeholder = Station::initEmptyStation(*entry);
            placeholder->setObjID(id);
            lostStations_.push_back(placeholder);
        } else {
            drop.push_back(key);   // the store keeps it: it comes back at the next load
        }
    }
    for (const auto& key : drop) favorites_.erase(key);
    for (const auto& st : lostStations_) favorites_.erase(st->idText());

    NotificationCenter::defaultCenter().post(kFavoritesUpdatedNotification, nullptr);
}

// ---- Top lists ------------------------------------------------------------------------

void AppCore::reloadTOPStations() {
    topListenStations_.clear();
    topLoveStations_.clear();
    std::optional<Value> reply = Connector::performSyncJSONRequest(Dict{{"cmd", "13"}}, Connector::catalogueURL());

    if (const Value* listen = listOf(reply, "chs_listen"))
        for (const Value& entry : listen->asArray())
            if (auto st = Station::initStation(entry)) {
                const Value* count = entry.find("count");
                st->setListenersCount(int32_t(count ? count->intValue() : 0));
                topListenStations_.push_back(st);
            }

    if (const Value* fav = listOf(reply, "chs_fav"))
        for (const Value& entry : fav->asArray()) {
            if (!entry.isDict()) continue;
            const Value* idv = entry.find("id_channel");
            double id = double(idv ? idv->intValue() : 0);
            StationRef st;
            for (const auto& candidate : topListenStations_)
                if (candidate->objID() == id) {
                    st = candidate;
                    break;
                }
            if (!st) st = Station::initStation(entry);
            if (!st) continue;
            const Value* count = entry.find("count");
            st->setLoversCount(int32_t(count ? count->intValue() : 0));
            topLoveStations_.push_back(st);
        }
}

// ---- Listeners refresh ------------------------------------------------------------------

void AppCore::startListenersUpdater() {
    stopListenersUpdater();
    std::weak_ptr<AppCore> weak = weak_from_this();
    listenersTimer_ = RunLoop::main().scheduleTimer(kListenersInterval, true, [weak](Timer& t) {
        if (auto core = weak.lock())
            core->refreshListeners();
        else
            t.invalidate();
    });
}

void AppCore::stopListenersUpdater() {
    if (listenersTimer_) listenersTimer_->invalidate();
    listenersTimer_.reset();
}

void AppCore::refreshListeners() {
    if (checkConnection()) {
        std::map<std::string, StationRef> stations;
        auto cats = categories();
        for (size_t i = 1; i < cats.size(); ++i)   // the first category is never refreshed
            for (const auto& st : cats[i]->stations()) stations[st->idText()] = st;
        if (!stations.empty()) refreshListenersForStationsDict(stations);
    }
    // One refresh per start: the next needs a new start.
    stopListenersUpdater();
}

void AppCore::refreshListenersForStationsDict(const std::map<std::string, StationRef>& stations) {
    Array ids;
    for (const auto& [key, unused] : stations) ids.push_back(key);
    std::weak_ptr<AppCore> weak = weak_from_this();
    Connector::performAsyncJSONRequest(Dict{{"cmd", "2"}, {"channels", std::move(ids)}}, Connector::catalogueURL(),
                                       [weak](const std::optional<Value>& reply) {
                                           if (auto core = weak.lock()) core->refreshListenersForStationsCompleted(reply);
                                       });
}

void AppCore::refreshListenersForStationsCompleted(const std::optional<Value>& reply) {
    if (!reply || !reply->isDict()) return;
    for (const auto& [key, value] : reply->asDict())
        if (auto st = stationByID(idFromKey(key))) st->updateListeners(int32_t(value.intValue()));
}

// ---- Recommended applications -------------------------------------------------------------

void AppCore::loadReccomendedApps() {
    if (mode() == CoreModeOffline) return;
    recommendedApps_.clear();
    std::optional<Value> reply = Connector::performSyncJSONRequest(
        Dict{{"cmd", "7"}}, Connector::catalogueURL(), kRecommendedAppsTimeoutSeconds, kRecommendedAppsMaxBytes);
    if (!reply || !reply->isArray()) return;
    for (const Value& entry : reply->asArray())
        if (entry.isDict()) recommendedApps_.push_back(RecommendedApp::initApp(entry));
}

}  // namespace kvn
