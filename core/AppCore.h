#pragma once
// The process-wide core object: settings and their file, traffic counters,
// reachability and the cellular rule, the catalogue (categories, station
// pages, favourites, top lists, recommended applications), the listeners
// refresh and the managers it owns.
//
// Threads and locks:
// - Main loop: creation, settings setters, the connection rule when a screen
//   calls it, alerts, timers, the favourites, top lists and listeners refresh.
// - The category-load thread builds a whole new catalogue locally and
//   publishes it in one step under catalogueMutex_; readers on the main loop
//   get snapshots (the vectors of shared objects), never a half-built list.
// - trafficMutex_ guards the traffic counters AND the settings dictionary,
//   since engine threads update both through updateCurrentSessionTraffic.
// - The network-activity counter is process-wide, changed under its own lock;
//   the status-bar indicator is set on the main loop.
//
// Tests build a fresh core (after pointing paths::setHome/setBundle at a temp
// folder) and install it with setInstance; production uses instance().
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Category.h"
#include "core/OperationQueue.h"
#include "core/RecommendedApp.h"
#include "core/Station.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/net/Reachability.h"

namespace kvn {

class SkinManager;
class StorageManager;
class UserStationsManager;
class RecordingsManager;   // engine layer: created through a registered factory
class MongooseDaemon;      // web layer: created through a registered factory
struct FavoriteStations;   // a favourites record of the StorageManager
class AppShellHooks;

enum CoreMode : int { CoreModeOnline = 0, CoreModeOffline = 1 };
enum ConnectionStatus : int { ConnectionStatusNone = 0, ConnectionStatusWiFi = 1, ConnectionStatusCellular = 2 };
enum StartOption : int { StartOptionAllStations = 0, StartOptionFavorites = 1, StartOptionLastStation = 2 };
enum UpdateType : int { UpdateTypeNone = 0, UpdateTypeOptional = 1, UpdateTypeCritical = 2 };

// The server's six feature flags, in the server's order.
struct AvailableFeatures {
    bool skins = true;
    bool webManagement = true;
    bool WMAsupport = true;
    bool backgroundMode = true;
    bool recording = true;
    bool customStations = true;
    bool operator==(const AvailableFeatures&) const = default;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    static constexpr const char* kCategoriesUpdatedNotification = "categoriesUpdated";
    static constexpr const char* kFavoritesUpdatedNotification = "favoritesUpdated";
    static constexpr const char* kNewBytesNotification = "newBytes";
    static constexpr int kMaxFavorites = 50;
    static constexpr double kListenersInterval = 300.0;
    static constexpr double kRetryInterval = 10.0;

    // ---- Life ----------------------------------------------------------
    // The core, created on the first call (main thread at launch).
    static std::shared_ptr<AppCore> instance();
    // Installs a core (tests build their own); nullptr forgets the current one.
    static void setInstance(std::shared_ptr<AppCore> core);
    // The installed core without creating one (may be null).
    static std::shared_ptr<AppCore> existing();

    // Creation in order: online mode, all features on, empty containers, the
    // logo queue (5), multitasking support, SkinManager, the "newSkin"
    // observer, loadSettings. Reads paths::home()/Documents.
    AppCore();
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // The engine and web layers register how to make their managers (app/ at
    // start-up); an unregistered factory is skipped (tests).
    struct ManagerFactories {
        std::function<std::shared_ptr<RecordingsManager>()> recordsManager;
        std::function<std::shared_ptr<MongooseDaemon>()> mongooseDaemon;
    };
    static void setManagerFactories(ManagerFactories factories);
    // Creates StorageManager, UserStationsManager, RecordingsManager and
    // MongooseDaemon anew, in that order. Main loop.
    void loadAdditionalManagers();

    const std::shared_ptr<SkinManager>& skinager() const { return skinager_; }
    const std::shared_ptr<StorageManager>& storageManager() const { return storageManager_; }
    const std::shared_ptr<UserStationsManager>& usmanager() const { return usmanager_; }
    const std::shared_ptr<RecordingsManager>& recordsManager() const { return recordsManager_; }
    const std::shared_ptr<MongooseDaemon>& mongooseDaemon() const { return mongooseDaemon_; }
    OperationQueue& loaderQueue() { return *loaderQueue_; }

    CoreMode mode() const { return CoreMode(mode_.load()); }
    void setMode(CoreMode m) { mode_ = m; }
    AvailableFeatures features() const;
    UpdateType updateType() const;
    std::optional<std::string> updateURL() const;
    bool stoppedWithNotAllowedConnection() const { return stoppedWithNotAllowedConnection_; }
    bool playerWasStoppedWithNotAllowedConnection() const { return playerWasStoppedWithNotAllowedConnection_; }
    // Whether the device multitasks (read once at creation); the class
    // operation takes a fresh reading. Always true on the desktop.
    bool isBackgroundSupported() const { return backgroundSupported_; }
    static bool backgroundSupported();

    // The device's identifier sent as "uid": hex only, stable across launches.
    static std::string deviceUID();

    // ---- Settings ("/Documents/.data/sets.plist") -------------------------
    void loadSettings();
    // Writes the settings dictionary atomically (snapshot under the lock).
    void saveSets();
    // Stores the last station and the per-station bitrate choices, then saves.
    void saveAndLeaveLastStation();
    void storeAsLastStation(int64_t stationID);
    bool E3GAllowed() const { return E3GAllowed_; }
    void setE3GAllowed(bool allowed);
    int loadOption() const { return loadOption_; }
    void setLoadOption(int option);
    double firstLaunchDate() const { return firstLaunchDate_; }
    // The per-station choices as read from the file ("%d" id -> index).
    const Dict& bitrateSettings() const { return bitrateSettings_; }
    // The "newSkin" observer: window background and the settings entry "skin".
    void skinChanged();
    // A copy of the settings dictionary (tests, diagnostics).
    Dict settingsSnapshot() const;
    static std::string settingsFilePath();

    // ---- Traffic -----------------------------------------------------------
    // Any thread. Adds to the cellular or Wi-Fi counters by the stored
    // connection status, then posts "newBytes" on the calling thread.
    void updateCurrentSessionTraffic(int64_t bytes);
    void resetTrafficCounters();
    int64_t traffic_e3g_current() const;
    int64_t traffic_e3g_alltime() const;
    int64_t traffic_wlan_current() const;
    int64_t traffic_wlan_alltime() const;

    // ---- Connection ------------------------------------------------------
    // A fresh reading (reachability::current()).
    static ConnectionStatus connectionStatus();
    static ConnectionStatus statusFromFlags(const reachability::Flags& flags);
    ConnectionStatus connection_status() const { return ConnectionStatus(connection_status_.load()); }
    ConnectionStatus updateConnectionStatus();
    // The rule every catalogue request passes: NO only on a cellular
    // connection while cellular use is off (alert, playback paused).
    bool checkConnection();
    // The retry timer's action.
    void retryConnection(Timer& timer);
    // The cellular alert's dismissal (tag 0, index 1 = allow).
    void alertView(int tag, int didDismissWithButtonIndex);
    bool retryTimerRunning() const;
    // Process-wide activity counter: true raises, false lowers. Any thread.
    static void setNetworkIndicatorVisible(bool visible);
    static int networkActivityCount();

    // ---- Categories --------------------------------------------------------
    // Runs the categories load (command 4) on the calling thread (the caller
    // starts a thread); posts "categoriesUpdated" from it and then calls the
    // target's loadCompleted on the main loop.
    void loadCategories(std::shared_ptr<AppShellHooks> target);
    // loadCategories on a thread the core keeps (the start-up's load).
    void startLoadingCategories(std::shared_ptr<AppShellHooks> target);
    // Quit (main thread, network transfers aborted): joins the threads of
    // startLoadingCategories, which hold the core, so that the core's last
    // reference is the one the quit releases on the main thread.
    static void joinLoaders();
    std::vector<CategoryRef> categories() const;
    Array rawCats() const;
    // Whether a category reply has ever been applied; the raw list may be
    // empty even then, so its size cannot tell. Any thread.
    bool categoriesReplyArrived() const;
    // Page counters, one per category (main loop).
    std::vector<int> stationPages() const;
    std::vector<int> lastPages() const;
    int stationPage(size_t index) const;
    void setStationPage(size_t index, int page);
    int lastPage(size_t index) const;
    void setLastPage(size_t index, int lp);
    int indexSelectedCell() const { return indexSelectedCell_; }
    void setIndexSelectedCell(int i) { indexSelectedCell_ = i; }
    bool isLastPage() const { return isLastPage_; }
    void setIsLastPage(bool v) { isLastPage_ = v; }
    // YES only while the start-up applies its start option: a list opened
    // then merely sits under the listening screen and sets up no buttons.
    bool start() const { return start_; }
    void setStart(bool v) { start_ = v; }

    // ---- Catalogue (main loop) ------------------------------------------
    StationRef stationByID(double id) const;
    CategoryRef categoryForStation(const StationRef& station) const;
    // The category's place in categories(), which its page counter and
    // last-page mark share; -1 when the catalogue no longer holds it.
    int indexOfCategory(const CategoryRef& category) const;
    CategoryRef customCategory() const;
    bool blockedStation(const StationRef& station) const;
    // The station of the settings entry lastStation; none for 0 or missing.
    StationRef lastStation() const;

    bool isFavorite(const StationRef& station) const;
    // NO only at the limit (after the limit alert).
    bool addToFavorites(const StationRef& station);
    void removeFromFavorites(const StationRef& station);
    void loadFavorites();
    void getFavoriteStations();
    void loadFavStationCompleted(const std::optional<Value>& reply);
    const std::map<std::string, std::shared_ptr<FavoriteStations>>& favorites() const { return favorites_; }
    const std::vector<StationRef>& favStations() const { return favStations_; }
    const std::vector<StationRef>& lostStations() const { return lostStations_; }

    void reloadTOPStations();
    const std::vector<StationRef>& topListenStations() const { return topListenStations_; }
    const std::vector<StationRef>& topLoveStations() const { return topLoveStations_; }

    void startListenersUpdater();
    void stopListenersUpdater();
    bool listenersUpdaterRunning() const { return listenersTimer_ != nullptr; }
    void refreshListeners();
    void refreshListenersForStationsDict(const std::map<std::string, StationRef>& stations);
    void refreshListenersForStationsCompleted(const std::optional<Value>& reply);

    void loadReccomendedApps();
    const std::vector<RecommendedAppRef>& recommendedApps() const { return recommendedApps_; }

private:
    void setSetting(const std::string& key, Value v);  // under trafficMutex_
    // The steps of loadSettings, in order. `changed` collects whether the
    // file must be written back.
    void prepareDocuments();   // the data folder; older layouts moved into place
    Dict readSettingsFile(bool& changed);
    void fillSettingDefaults(Dict& loaded, bool& changed);   // and reads the plain values
    // Installs `loaded` as the settings and the all-time counters; the stored skin name.
    std::optional<std::string> takeOverSettings(Dict loaded);
    void applySettingsSkin(const std::optional<std::string>& skin, bool changed);
    void scheduleRetryTimer();
    // Resumes the stream only when the connection rule paused it and it is
    // still paused (a blind toggle would pause a stream the user resumed).
    void resumeIfPausedByRule(std::atomic<bool>& pausedFlag);

    std::atomic<int> mode_{CoreModeOnline};
    std::atomic<bool> E3GAllowed_{true};
    std::atomic<bool> backgroundSupported_{true};
    std::atomic<bool> playerWasStoppedWithNotAllowedConnection_{false};
    std::atomic<bool> stoppedWithNotAllowedConnection_{false};
    // Set when a connection change paused the playing stream; the retry
    // timer resumes only such a stream.
    std::atomic<bool> pausedByConnectionChange_{false};
    bool isLastPage_ = false;
    bool start_ = false;
    std::atomic<int> loadOption_{StartOptionAllStations};
    std::atomic<int> connection_status_{ConnectionStatusNone};
    int indexSelectedCell_ = 0;
    double firstLaunchDate_ = 0;

    mutable std::mutex trafficMutex_;   // guards the four counters and settings_
    int64_t traffic_e3g_current_ = 0;
    int64_t traffic_e3g_alltime_ = 0;
    int64_t traffic_wlan_current_ = 0;
    int64_t traffic_wlan_alltime_ = 0;
    Dict settings_;                     // the in-memory "sets.plist"

    mutable std::mutex catalogueMutex_; // guards the published catalogue below
    AvailableFeatures features_;
    UpdateType updateType_ = UpdateTypeNone;
    std::optional<std::string> updateURL_;
    std::vector<CategoryRef> categories_;
    Array rawCats_;
    bool categoriesReplyArrived_ = false;   // set with rawCats_, never cleared
    std::vector<int> stationPages_;
    std::vector<int> lastPages_;

    Dict bitrateSettings_;
    std::map<std::string, std::shared_ptr<FavoriteStations>> favorites_;
    std::vector<StationRef> favStations_;
    std::vector<StationRef> lostStations_;
    std::vector<StationRef> topListenStations_;
    std::vector<StationRef> topLoveStations_;
    std::vector<RecommendedAppRef> recommendedApps_;

    std::shared_ptr<SkinManager> skinager_;
    std::shared_ptr<StorageManager> storageManager_;
    std::shared_ptr<UserStationsManager> usmanager_;
    std::shared_ptr<RecordingsManager> recordsManager_;
    std::shared_ptr<MongooseDaemon> mongooseDaemon_;
    std::unique_ptr<OperationQueue> loaderQueue_;

    TimerRef listenersTimer_;           // main loop only
    mutable std::mutex retryMutex_;     // guards retryTimer_ (the rule may run off the main loop)
    TimerRef retryTimer_;
};

}  // namespace kvn
