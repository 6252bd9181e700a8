// The core object: life, managers, settings, traffic, the connection rule and
// the categories load. The catalogue operations are in AppCoreCatalogue.cpp.
#include "core/AppCore.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/Connector.h"
#include "core/StorageManager.h"
#include "core/UiHooks.h"
#include "core/UserStationsManager.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/ThreadSet.h"
#include "skins/SkinImage.h"
#include "skins/SkinManager.h"

namespace kvn {

namespace {

// Held just long enough to read or swap the pointer, never while a core is built or destroyed.
std::mutex g_instanceMutex;
std::shared_ptr<AppCore> g_instance;         // guarded by g_instanceMutex

std::mutex g_factoriesMutex;
AppCore::ManagerFactories g_factories;       // guarded by g_factoriesMutex

std::mutex g_activityMutex;
// Goes up for each "visible" call and down for each "not visible" one, so callers must pair them.
// The indicator shows while it is above zero.
int g_activityCount = 0;                     // guarded by g_activityMutex

// The categories loads' threads. Never destroyed: joinLoaders() ends them at quit.
ThreadSet& loaderThreads() {
    // The function-local static binds the reference once, on first use, even if several threads
    // arrive together.
    static ThreadSet& threads = ThreadSet::processWide();
    return threads;
}

double nowSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// An explicit null counts as missing, so the settings code replaces it with a default just as it
// does an absent key.
bool missingOrNull(const Dict& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() || it->second.isNull();
}

// Runs f on the main loop and waits (inline when already there).
void onMain(const std::function<void()>& f) { runOnMainAndWait(f); }

}  // namespace

// ---- Life -------------------------------------------------------------------

std::shared_ptr<AppCore> AppCore::instance() {
    {
        std::lock_guard l(g_instanceMutex);
        if (g_instance) return g_instance;
    }
    // Built outside the lock: creation may look the instance up.
    auto core = std::make_shared<AppCore>();
    // Two threads can both find no instance and both build a core. The first to get here publishes
    // its own and the second sees it and returns that one, so both callers share one object. The
    // losing core is destroyed on return, after this lock is released, because it was declared
    // before the lock.
    std::lock_guard l(g_instanceMutex);
    if (!g_instance) g_instance = core;
    return g_instance;
}

// Replaces the shared core, and passing null clears it. If the old pointer was the last reference,
// ~AppCore() runs at the end of this function, where it can no longer block on or re-enter
// g_instanceMutex.
void AppCore::setInstance(std::shared_ptr<AppCore> core) {
    std::shared_ptr<AppCore> old;
    {
        std::lock_guard l(g_instanceMutex);
        old = std::move(g_instance);
        g_instance = std::move(core);
    }
    // `old` is released here, outside the lock.
}

// Unlike instance(), this never creates a core, so the result is null until one has been set or
// built.
std::shared_ptr<AppCore> AppCore::existing() {
    std::lock_guard l(g_instanceMutex);
    return g_instance;
}

// The order matters: loadSettings() comes last because it applies the saved skin through
// skinager_, which must exist by then.
AppCore::AppCore() {
    mode_ = CoreModeOnline;
    features_ = AvailableFeatures{};
    loaderQueue_ = std::make_unique<OperationQueue>(5);
    connection_status_ = ConnectionStatusNone;
    backgroundSupported_ = backgroundSupported();
    skinager_ = std::make_shared<SkinManager>();
    setSkinManagerInUse(skinager_);
    // The callback holds a plain `this`, since no shared pointer to the core exists during
    // construction. The destructor must therefore remove the observer.
    NotificationCenter::defaultCenter().addObserver(this, SkinManager::kNewSkinNotification, nullptr,
                                                    [this](const Notification&) { skinChanged(); });
    loadSettings();
}

// Ends what could still call into the core. The retry timer's callback holds a weak pointer and
// would stop itself on its next tick, but invalidating it here ends it at once.
AppCore::~AppCore() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (listenersTimer_) listenersTimer_->invalidate();
    std::lock_guard l(retryMutex_);
    if (retryTimer_) retryTimer_->invalidate();
}

// Takes effect at the next loadAdditionalManagers(). Managers that already exist are not touched.
void AppCore::setManagerFactories(ManagerFactories factories) {
    std::lock_guard l(g_factoriesMutex);
    g_factories = std::move(factories);
}

void AppCore::loadAdditionalManagers() {
    ManagerFactories f;
    {
        // The factories are copied out so that they run without the lock held. A factory may then
        // take its time or call setManagerFactories() without a deadlock.
        std::lock_guard l(g_factoriesMutex);
        f = g_factories;
    }
    // A reconnect creates the managers anew: release the previous ones first
    // (newest first), so the database, the recordings list and the web server
    // are closed before their successors open the same files and port.
    mongooseDaemon_.reset();
    recordsManager_.reset();
    usmanager_.reset();
    storageManager_.reset();
    storageManager_ = std::make_shared<StorageManager>();
    usmanager_ = std::make_shared<UserStationsManager>();
    // A factory that was not set leaves its manager null, so users of these two managers must
    // check for that.
    recordsManager_ = f.recordsManager ? f.recordsManager() : nullptr;
    mongooseDaemon_ = f.mongooseDaemon ? f.mongooseDaemon() : nullptr;
}

// Returned by value under the lock, because loadCategories() may publish a new set from a loader
// thread at the same moment.
AvailableFeatures AppCore::features() const {
    std::lock_guard l(catalogueMutex_);
    return features_;
}

UpdateType AppCore::updateType() const {
    std::lock_guard l(catalogueMutex_);
    return updateType_;
}

std::optional<std::string> AppCore::updateURL() const {
    std::lock_guard l(catalogueMutex_);
    return updateURL_;
}

bool AppCore::backgroundSupported() {
    // A desktop process keeps playing whatever window is in front.
    return true;
}

// Worked out once per process and then reused. Both ways of making it give the first 40 of the 64
// hex digits of a SHA-256 digest, so the id has the same length whichever source was used.
std::string AppCore::deviceUID() {
    static const std::string uid = [] {
        // The machine's own identifier, digested with an application key so
        // the raw machine id never leaves the device.
        for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            // An empty id file is treated like a missing one, and the next path is tried.
            if (auto id = files::readFile(p); id && !id->empty())
                return sha256HexLower(*id + "|Kalvetrin device uid").substr(0, 40);
        }
        // No machine id: a random one, kept beside the settings.
        std::string path = paths::documents() + "/.data/uid";
        // The length check matches the 40 characters written below. A saved file of another length
        // is ignored and a new id is made.
        if (auto saved = files::readFile(path); saved && saved->size() == 40) return *saved;
        std::string seed;
        std::ifstream rnd("/dev/urandom", std::ios::binary);
        char buf[32] = {};
        rnd.read(buf, sizeof buf);
        // The length is passed explicitly because random bytes may contain zeros, which would
        // otherwise end the string early.
        seed.assign(buf, sizeof buf);
        std::string made = sha256HexLower(seed + std::to_string(nowSince1970())).substr(0, 40);
        files::createDirectories(paths::documents() + "/.data");
        files::writeFileAtomically(path, made);
        return made;
    }();
    return uid;
}

// ---- Settings -----------------------------------------------------------------

std::string AppCore::settingsFilePath() { return paths::documents() + "/.data/sets.plist"; }

// Changes the copy in memory. The file follows with the next saveSets(). The traffic mutex also
// guards settings_, because the traffic counters write their totals into it.
void AppCore::setSetting(const std::string& key, Value v) {
    std::lock_guard l(trafficMutex_);
    settings_[key] = std::move(v);
}

Dict AppCore::settingsSnapshot() const {
    std::lock_guard l(trafficMutex_);
    return settings_;
}

// The settings file, read at creation: the older layouts are moved into
// place, the file is read (an unreadable one counts as empty), missing
// entries take their defaults, the values are taken over, and the skin is
// applied; the file is written back when anything was filled in or it
// named no skin.
void AppCore::loadSettings() {
    // Must run before the read, as it moves an old settings file to the path that
    // readSettingsFile() opens. `changed` is then passed through the steps and gathers whether the
    // file has to be written back.
    prepareDocuments();
    bool changed = false;
    Dict loaded = readSettingsFile(changed);
    fillSettingDefaults(loaded, changed);
    std::optional<std::string> skin = takeOverSettings(std::move(loaded));
    applySettingsSkin(skin, changed);
}

void AppCore::prepareDocuments() {
    namespace fs = std::filesystem;
    // The error-code forms of the filesystem calls are used with this, so a folder that cannot be
    // removed does not throw and stop the start.
    std::error_code ec;
    const std::string docs = paths::documents();
    const std::string dataDir = docs + "/.data";
    if (!files::isDirectory(dataDir)) files::createDirectories(dataDir);

    // Older versions kept the settings in Documents itself. A file already in
    // place is never replaced.
    const std::string oldSets = docs + "/sets.plist";
    if (files::exists(oldSets)) files::moveWithoutOverwrite(oldSets, settingsFilePath());

    // Older versions kept recordings in "records/": move them up without ever
    // overwriting a file of the same name; the folder goes only when empty.
    const std::string records = docs + "/records";
    if (files::isDirectory(records)) {
        // Removed before the loop, so that the old list is not moved up among the recordings.
        files::removeFile(records + "/records.plist");
        for (const std::string& name : files::listDirectory(records))
            files::moveWithoutOverwrite(files::join(records, name), files::join(docs, name));
        // For example, if "a.mp3" exists in both places, the one in "records/" stays there. The
        // folder is then not empty, is kept, and is looked at again on the next start.
        if (files::listDirectory(records).empty()) fs::remove(records, ec);
    }
    const std::string images = docs + "/images";
    // The folder goes with everything in it, at each start that finds one, so nothing that must
    // last may be stored there.
    if (files::isDirectory(images)) fs::remove_all(images, ec);
}

// A file whose root is not a dictionary is handled like an unreadable one. Setting `changed` makes
// sure the defaults reach the disk.
Dict AppCore::readSettingsFile(bool& changed) {
    auto root = plist::readFile(settingsFilePath());
    if (root && root->isDict()) return root->asDict();
    changed = true;
    return Dict();
}

// Each default is filled in before its value is read, so the reads below find a real entry.
// Several values are also copied into members here, while the traffic totals wait for
// takeOverSettings(), which holds their lock.
void AppCore::fillSettingDefaults(Dict& loaded, bool& changed) {
    // This entry has no default: when it is missing or not a dictionary, bitrateSettings_ is left
    // as it is and the file is not marked as changed.
    if (!missingOrNull(loaded, "bitrateSettings")) {
        const Value& b = loaded["bitrateSettings"];
        if (b.isDict()) bitrateSettings_ = b.asDict();
    }
    // Filled in just when absent, so later starts keep the date of the first one.
    if (missingOrNull(loaded, "firstlaunch")) {
        loaded["firstlaunch"] = nowSince1970();
        changed = true;
    }
    firstLaunchDate_ = loaded["firstlaunch"].doubleValue();
    if (missingOrNull(loaded, "start_option")) {
        loaded["start_option"] = 0;
        changed = true;
    }
    loadOption_ = int(loaded["start_option"].intValue());
    if (missingOrNull(loaded, "alltime_e3g")) {
        loaded["alltime_e3g"] = 0;
        changed = true;
    }
    if (missingOrNull(loaded, "alltime_wlan")) {
        loaded["alltime_wlan"] = 0;
        changed = true;
    }
    if (missingOrNull(loaded, "e3g_allowed")) {
        loaded["e3g_allowed"] = true;
        changed = true;
    }
    E3GAllowed_ = loaded["e3g_allowed"].boolValue();
}

// Expects a dictionary that fillSettingDefaults() has completed. The skin name and both totals
// must be read before the move, which leaves `loaded` without usable contents.
std::optional<std::string> AppCore::takeOverSettings(Dict loaded) {
    std::optional<std::string> skin;
    if (!missingOrNull(loaded, "skin")) skin = loaded["skin"].stringValue();
    std::lock_guard l(trafficMutex_);
    traffic_e3g_alltime_ = loaded["alltime_e3g"].intValue();
    traffic_wlan_alltime_ = loaded["alltime_wlan"].intValue();
    settings_ = std::move(loaded);
    return skin;
}

// In both branches skinChanged() runs before saveSets(), so the name of the skin in use is already
// in the settings when they are written.
void AppCore::applySettingsSkin(const std::optional<std::string>& skin, bool changed) {
    if (skin) {
        if (skinager_) skinager_->setSkinWithName(*skin);
        skinChanged();
        if (changed) saveSets();
    } else {
        // Records the skin already in use, so that the next start finds a name and takes the first
        // branch.
        if (skinager_ && skinager_->currentSkin()) setSetting("skin", skinager_->currentSkin()->skinName());
        skinChanged();
        saveSets();
    }
}

// Works on a snapshot, so the lock is not held during the disk write and traffic updates need not
// wait for it.
void AppCore::saveSets() {
    Dict snapshot = settingsSnapshot();
    files::createDirectories(paths::documents() + "/.data");
    plist::writeFile(settingsFilePath(), Value(std::move(snapshot)));
}

// Updates the entry in memory; saveAndLeaveLastStation() is what follows it with a write to disk.
void AppCore::storeAsLastStation(int64_t stationID) { setSetting("lastStation", Value(static_cast<long long>(stationID))); }

// Stores 0 as the last station when there is no listening screen or it has no station. The bitrate
// choices are rebuilt from the loaded categories and replace the old entry as a whole. A station
// found in two categories gets one entry, and the later one wins: id 42 with 64 and then 128 is
// saved as "42" with 128.
void AppCore::saveAndLeaveLastStation() {
    int64_t last = 0;
    if (auto ls = hooks::listeningScreen())
        if (auto st = ls->station()) last = int64_t(st->objID());
    storeAsLastStation(last);
    Dict choices;
    for (const auto& cat : categories())
        for (const auto& st : cat->stations())
            choices[std::to_string(int64_t(st->objID()))] = st->currentBitrate();
    setSetting("bitrateSettings", Value(std::move(choices)));
    saveSets();
}

// Changes both the rule in force and the settings entry, whereas alertView() changes just the
// rule. Reaching the file still needs saveSets().
void AppCore::setE3GAllowed(bool allowed) {
    if (allowed == E3GAllowed_) return;
    E3GAllowed_ = allowed;
    setSetting("e3g_allowed", allowed);
}

void AppCore::setLoadOption(int option) {
    if (option == loadOption_) return;
    loadOption_ = option;
    setSetting("start_option", option);
}

// Runs both on the skin notification and while the settings load. Without an app shell the
// background step is skipped, but the skin name is still recorded.
void AppCore::skinChanged() {
    if (!skinager_) return;
    if (auto shell = hooks::appShell()) shell->setWindowBackground(skinager_->getSkinComponentWithFileName("mainbck.png"));
    if (auto& skin = skinager_->currentSkin()) setSetting("skin", skin->skinName());
}

// ---- Traffic ---------------------------------------------------------------------

void AppCore::updateCurrentSessionTraffic(int64_t bytes) {
    {
        // The counters and their settings entries change under one lock, so a snapshot never holds
        // a total that lags behind. Any status other than cellular, "none" included, counts as
        // WLAN. For example, 1000 bytes on cellular add 1000 to both e3g counters and leave the
        // WLAN ones alone.
        std::lock_guard l(trafficMutex_);
        if (connection_status_ == ConnectionStatusCellular) {
            traffic_e3g_current_ += bytes;
            traffic_e3g_alltime_ += bytes;
            settings_["alltime_e3g"] = Value(static_cast<long long>(traffic_e3g_alltime_));
        } else {
            traffic_wlan_current_ += bytes;
            traffic_wlan_alltime_ += bytes;
            settings_["alltime_wlan"] = Value(static_cast<long long>(traffic_wlan_alltime_));
        }
    }
    // Posted after the lock is released, so that an observer can call the counter getters, which
    // take the same mutex.
    NotificationCenter::defaultCenter().post(kNewBytesNotification, nullptr);
}

// Clears the session and all-time counters together with their settings entries. The file keeps
// the old totals until saveSets(), and no notification is posted.
void AppCore::resetTrafficCounters() {
    std::lock_guard l(trafficMutex_);
    traffic_e3g_current_ = traffic_e3g_alltime_ = traffic_wlan_current_ = traffic_wlan_alltime_ = 0;
    settings_["alltime_e3g"] = 0;
    settings_["alltime_wlan"] = 0;
}

int64_t AppCore::traffic_e3g_current() const { std::lock_guard l(trafficMutex_); return traffic_e3g_current_; }
int64_t AppCore::traffic_e3g_alltime() const { std::lock_guard l(trafficMutex_); return traffic_e3g_alltime_; }
int64_t AppCore::traffic_wlan_current() const { std::lock_guard l(trafficMutex_); return traffic_wlan_current_; }
int64_t AppCore::traffic_wlan_alltime() const { std::lock_guard l(trafficMutex_); return traffic_wlan_alltime_; }

// ---- Connection -------------------------------------------------------------------

ConnectionStatus AppCore::statusFromFlags(const reachability::Flags& flags) {
    // Reachability is tested first, so a WWAN flag on an unreachable network still gives "none".
    if (!flags.reachable) return ConnectionStatusNone;
    if (flags.isWWAN) return ConnectionStatusCellular;
    return ConnectionStatusWiFi;
}

ConnectionStatus AppCore::connectionStatus() { return statusFromFlags(reachability::current()); }

// Stores what it reads, unlike connectionStatus(). The stored value decides where traffic is
// counted and what checkConnection() compares against.
ConnectionStatus AppCore::updateConnectionStatus() {
    ConnectionStatus s = connectionStatus();
    connection_status_ = s;
    return s;
}

// False means just one thing: the connection is cellular and not allowed. Having no connection at
// all still returns true, after pausing a playing stream if the status has just changed. Offline
// mode returns true without reading the network.
bool AppCore::checkConnection() {
    if (mode() == CoreModeOffline) return true;
    // Must be read before updateConnectionStatus() overwrites it, or a change could never be seen.
    int remembered = connection_status_;
    ConnectionStatus status = updateConnectionStatus();

    if (status == ConnectionStatusCellular && !E3GAllowed_) {
        stoppedWithNotAllowedConnection_ = true;
        AlertRequest alert;
        alert.title = strings::localized("alertHeader");
        alert.message = strings::localized("alertNotAllowedConnection");
        alert.cancelButton = "OK";
        alert.otherButtons = {strings::localized("alertButtonAllow")};
        alert.tag = 0;
        alert.timeoutSeconds = 5;
        // The alert can outlive the core, so its callback holds a weak pointer and does nothing
        // once the core is gone.
        std::weak_ptr<AppCore> weak = weak_from_this();
        alert.onDismiss = [weak](int index) {
            if (auto core = weak.lock()) core->alertView(0, index);
        };
        hooks::showAlert(std::move(alert), true);
        // Capturing `this` directly works because onMain() returns after the function has run. It
        // also means the stream is already paused when the caller gets false.
        onMain([this] {
            auto ls = hooks::listeningScreen();
            if (ls && ls->isPlayingNow()) {
                // Set just when a stream was playing, so that allowing the connection later does
                // not start one the user had paused.
                playerWasStoppedWithNotAllowedConnection_ = true;
                ls->pausePlayAction();
            }
        });
        return false;
    }
    // WiFi before and WiFi now ends here. WiFi before and "none" now goes on to pause the stream
    // and start the retry timer.
    if (status == remembered) return true;

    // The connection changed: pause a playing stream until a usable one is back.
    onMain([this] {
        auto ls = hooks::listeningScreen();
        if (!ls || !ls->isPlayingNow()) return;
        ls->pausePlayAction();
        // Marks the pause as made by this rule; retryConnection() resumes the stream only if it
        // finds this set.
        pausedByConnectionChange_ = true;
        if (!listenersTimer_) startListenersUpdater();
        scheduleRetryTimer();
    });
    return true;
}

void AppCore::scheduleRetryTimer() {
    // The check and the creation share one lock, so two callers cannot both start a timer.
    std::lock_guard l(retryMutex_);
    if (retryTimer_ && retryTimer_->isValid()) return;   // at most one runs
    std::weak_ptr<AppCore> weak = weak_from_this();
    // The timer repeats until retryConnection() finds a usable connection, or until the core is
    // gone and the callback stops it.
    retryTimer_ = RunLoop::main().scheduleTimer(kRetryInterval, true, [weak](Timer& t) {
        if (auto core = weak.lock())
            core->retryConnection(t);
        else
            t.invalidate();
    });
}

bool AppCore::retryTimerRunning() const {
    std::lock_guard l(retryMutex_);
    return retryTimer_ && retryTimer_->isValid();
}

// Refreshes the stored status on each tick. With no connection, or a cellular one that is not
// allowed, it returns and leaves the timer running for another try.
void AppCore::retryConnection(Timer& timer) {
    ConnectionStatus s = updateConnectionStatus();
    if (s == ConnectionStatusNone || (s == ConnectionStatusCellular && !E3GAllowed_)) return;
    timer.invalidate();
    {
        // The timer is invalidated before its pointer is dropped and is not used afterwards, since
        // this may release the last reference to it. An empty pointer lets scheduleRetryTimer()
        // start a new one at the next change.
        std::lock_guard l(retryMutex_);
        retryTimer_.reset();
    }
    resumeIfPausedByRule(pausedByConnectionChange_);
}

void AppCore::resumeIfPausedByRule(std::atomic<bool>& pausedFlag) {
    // The exchange reads and clears the flag in one step, so of two callers at once just one goes
    // on to resume.
    if (!pausedFlag.exchange(false)) return;
    // One resume for whichever rule paused the stream.
    pausedByConnectionChange_ = false;
    // Both flags are cleared, whichever was passed in, so that a later call for the other rule
    // does not resume a second time.
    playerWasStoppedWithNotAllowedConnection_ = false;
    onMain([] {
        auto ls = hooks::listeningScreen();
        // pausePlayAction() is used both to pause and to resume, so the check is needed: calling
        // it on a stream that already plays would stop it.
        if (ls && !ls->isPlayingNow()) ls->pausePlayAction();
    });
}

void AppCore::alertView(int tag, int didDismissWithButtonIndex) {
    // Tag 0 is the alert made in checkConnection(), and index 1 is its "allow" button. Any other
    // answer leaves the stream paused and the rule unchanged.
    if (tag != 0 || didDismissWithButtonIndex != 1) return;
    E3GAllowed_ = true;   // for this run only: the settings entry keeps its value
    resumeIfPausedByRule(playerWasStoppedWithNotAllowedConnection_);
    stoppedWithNotAllowedConnection_ = false;
}

// Can be called from any thread, as the count has its own lock and the shell is reached through
// the main loop. With two loads running the count is 2; when one ends it is 1 and the indicator
// stays on.
void AppCore::setNetworkIndicatorVisible(bool visible) {
    {
        std::lock_guard l(g_activityMutex);
        g_activityCount += visible ? 1 : -1;
    }
    postToMain([] {
        bool show;
        {
            // The count is read when the posted function runs, not when it was posted, so the last
            // one to run shows the current state even if several calls overlapped.
            std::lock_guard l(g_activityMutex);
            show = g_activityCount > 0;
        }
        if (auto shell = hooks::appShell()) shell->setNetworkActivityIndicatorVisible(show);
    });
}

int AppCore::networkActivityCount() {
    std::lock_guard l(g_activityMutex);
    return g_activityCount;
}

// ---- Categories ---------------------------------------------------------------------

void AppCore::loadCategories(std::shared_ptr<AppShellHooks> target) {
    // The request below blocks until it ends, which is why startLoadingCategories() runs this
    // function on a loader thread.
    updateConnectionStatus();
    std::optional<Value> reply = Connector::performSyncJSONRequest(Dict{{"cmd", "4"}}, Connector::catalogueURL());

    // Built locally and published in one step below.
    std::vector<CategoryRef> cats;
    Array raw;
    std::vector<int> pages, lps;
    bool loaded = false;
    AvailableFeatures features;
    UpdateType updateType;
    std::optional<std::string> updateURL;
    {
        // Starts from the values in force, so a reply without a "features-list" or an "update"
        // part keeps them.
        std::lock_guard l(catalogueMutex_);
        features = features_;
        updateType = updateType_;
        updateURL = updateURL_;
    }

    // An empty dictionary or array counts as no reply. The categories and page lists are then
    // published empty, while the raw entries, features and update details keep their earlier
    // values.
    bool hasEntries = reply && ((reply->isDict() && !reply->asDict().empty()) ||
                                (reply->isArray() && !reply->asArray().empty()));
    if (hasEntries) {
        loaded = true;
        if (const Value* fl = reply->find("features-list"); fl && fl->isDict()) {
            // Once a features list is present, a flag missing from it turns that feature off
            // rather than keeping its old value.
            auto flag = [fl](const char* key) {
                const Value* v = fl->find(key);
                return v && v->boolValue();
            };
            features.skins = flag("skins");
            features.webManagement = flag("webManagement");
            features.WMAsupport = flag("WMAsupport");
            features.backgroundMode = flag("backgroundMode");
            features.recording = flag("recording");
            features.customStations = flag("customStations");
        }
        if (const Value* up = reply->find("update"); up && up->isDict()) {
            const Value* code = up->find("code");
            // An "update" part without a code is read as 0, and one without a URL clears the
            // earlier URL.
            updateType = UpdateType(code ? code->intValue() : 0);
            const Value* url = up->find("url");
            updateURL = url ? url->stringValue() : std::nullopt;
        }
        if (const Value* c = reply->find("cats"); c && c->isArray())
            for (const Value& entry : c->asArray())
                if (entry.isDict()) raw.push_back(entry);
        // Entries that are not dictionaries were dropped above, so raw[i] and cats[i] describe the
        // same category. The custom category comes after them and has no raw entry.
        for (const Value& entry : raw) cats.push_back(Category::initCategory(entry));
        if (features.customStations) {
            auto customs = Category::initCustoms();
            // The manager is null until loadAdditionalManagers() has run. The custom category is
            // still added then, but it is empty.
            if (usmanager_)
                for (const auto& st : usmanager_->stationsArray()) customs->addStation(st);
            cats.push_back(customs);
        }
        // One slot per category, with the same index. Three categories from the reply plus the
        // custom one give four slots, each starting at page 1 with last page 0.
        pages.assign(cats.size(), 1);
        lps.assign(cats.size(), 0);
    }
    {
        // The three lists are replaced under one lock, so a reader never sees categories from one
        // load with the list sizes of another within a single locked step.
        std::lock_guard l(catalogueMutex_);
        categories_ = std::move(cats);
        stationPages_ = std::move(pages);
        lastPages_ = std::move(lps);
        if (loaded) {
            rawCats_ = std::move(raw);
            categoriesReplyArrived_ = true;
            features_ = features;
            updateType_ = updateType;
            updateURL_ = updateURL;
        }
    }
    // Posted after a failed load too, since the category list has then been emptied, and outside
    // the lock so that observers can call the getters.
    NotificationCenter::defaultCenter().post(kCategoriesUpdatedNotification, nullptr);
    if (target) postToMain([target] { target->loadCompleted(); });
}

void AppCore::startLoadingCategories(std::shared_ptr<AppShellHooks> target) {
    // The thread holds a shared pointer to the core, which keeps it alive until the load ends. The
    // core must already be owned by a shared pointer here.
    auto self = shared_from_this();
    if (loaderThreads().start([self, target] { self->loadCategories(target); })) return;
    // No thread: the load ends as one that got no reply.
    logLine("The categories load could not be started: no thread");
    // The target still hears that the load ended, so it does not wait forever. The categories stay
    // as they were and no notification is posted.
    if (target) postToMain([target] { target->loadCompleted(); });
}

void AppCore::joinLoaders() { loaderThreads().joinAll(); }

// Returns a copy of the list, so a caller can go on walking it while a load publishes a new one.
std::vector<CategoryRef> AppCore::categories() const {
    std::lock_guard l(catalogueMutex_);
    return categories_;
}

Array AppCore::rawCats() const {
    std::lock_guard l(catalogueMutex_);
    return rawCats_;
}

// Set by the first reply that has entries; a later load that fails does not clear it.
bool AppCore::categoriesReplyArrived() const {
    std::lock_guard l(catalogueMutex_);
    return categoriesReplyArrived_;
}

std::vector<int> AppCore::stationPages() const {
    std::lock_guard l(catalogueMutex_);
    return stationPages_;
}

std::vector<int> AppCore::lastPages() const {
    std::lock_guard l(catalogueMutex_);
    return lastPages_;
}

// A load may replace the lists between two calls, so an index can go out of range. The answer is
// then 1, the page a new category starts with.
int AppCore::stationPage(size_t index) const {
    std::lock_guard l(catalogueMutex_);
    return index < stationPages_.size() ? stationPages_[index] : 1;
}

// An index beyond the current list is ignored, so a late caller cannot write past its end after a
// reload.
void AppCore::setStationPage(size_t index, int page) {
    std::lock_guard l(catalogueMutex_);
    if (index < stationPages_.size()) stationPages_[index] = page;
}

// Out of range gives 0, the same value a category has before a last page is set.
int AppCore::lastPage(size_t index) const {
    std::lock_guard l(catalogueMutex_);
    return index < lastPages_.size() ? lastPages_[index] : 0;
}

void AppCore::setLastPage(size_t index, int lp) {
    std::lock_guard l(catalogueMutex_);
    if (index < lastPages_.size()) lastPages_[index] = lp;
}

}  // namespace kvn
