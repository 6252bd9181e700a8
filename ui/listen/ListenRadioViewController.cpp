/*
 * Runs the listening screen, tying the station carousel, the stream, the recording player, the
 * toolbar, the song fetcher and the now-playing strip together. enterChannel and slideToStation
 * both end in switchToStation, which makes a station current; a slide starts the stream at once,
 * an entered station waits for windowExpansionEnded. The play flag changes through
 * setIsPlayingNow, which redraws the button, switches the fetcher and notifies observers. mode_
 * decides whether the transport buttons act on the stream or on a recording, so changeMode pauses
 * the old player before changing it. Appearing locks touches, fades the panels in and expands the
 * current one, and each end of that path unlocks.
 */
#include "ui/listen/ListenRadioViewController.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "core/AppCore.h"
#include "core/Connector.h"
#include "engine/CurrentSongFetcher.h"
#include "engine/PlayerHandler.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"
#include "platform/media/AudioFilePlayer.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"
#include "skins/SkinImage.h"
#include "ui/listen/BackgroundView.h"
#include "ui/lists/ChannelTableViewController.h"
#include "ui/lists/DiscoverTableViewController.h"
#include "ui/lists/FavoritesTableViewController.h"
#include "ui/records/TabsView.h"

namespace kvn {

// ---- the player facade ---------------------------------------------------------------

bool ListenPlayback::playURL(const std::string& url) { return PlayerHandler::playURL(url); }
bool ListenPlayback::pause() { return PlayerHandler::pause(); }
bool ListenPlayback::resume() { return PlayerHandler::resume(); }
void ListenPlayback::stop() { PlayerHandler::stop(); }
PlayerState ListenPlayback::state() { return PlayerHandler::state(); }

namespace {
std::mutex g_mutex;   // guards g_screen (existing() may be asked from any thread)
// Owns the single screen, so it outlives being popped from a navigation stack, and the stream can
// go on while the user browses elsewhere.
std::shared_ptr<ListenRadioViewController> g_screen;
// Its own lock: the screen asks for the shell while instance() holds g_mutex.
std::mutex g_shellMutex;   // guards g_shell
// Weak, so this global never keeps the shell alive; after the shell has gone, lookups through it
// give null.
std::weak_ptr<ListenScreenShell> g_shell;

// Returns a strong reference taken under the lock, so the caller can use the shell after the lock
// is released. Null before setShell and after the shell has been destroyed.
std::shared_ptr<ListenScreenShell> shell() {
    std::lock_guard l(g_shellMutex);
    return g_shell.lock();
}

ui::Window* applicationWindowOf(const std::shared_ptr<ListenScreenShell>& sh) {
    return sh ? sh->applicationWindow() : nullptr;
}

std::string L(const std::string& key) { return strings::localized(key); }

// A whole number from a reply value: a number, or a text that is one.
std::optional<int> integerOf(const Value* v) {
    // A key missing from the reply arrives here as a null pointer and counts as no number.
    if (!v) return std::nullopt;
    if (v->isNumber()) return int(v->intValue());
    if (v->isString()) {
        const std::string t = *v->stringValue();
        int n = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        // The whole text must be digits with an optional minus: "12" gives 12, while "12a", " 12",
        // "+12", an empty text and a value too large for int all give nothing.
        if (ec == std::errc() && p == t.data() + t.size() && !t.empty()) return n;
    }
    return std::nullopt;
}
}  // namespace

std::shared_ptr<ListenRadioViewController> ListenRadioViewController::instance() {
    std::lock_guard l(g_mutex);
    // The constructor runs with g_mutex held, so nothing in it may call instance() or existing():
    // the mutex is not recursive.
    if (!g_screen) g_screen = std::make_shared<ListenRadioViewController>();
    return g_screen;
}

std::shared_ptr<ListenRadioViewController> ListenRadioViewController::existing() {
    std::lock_guard l(g_mutex);
    return g_screen;
}

void ListenRadioViewController::resetInstance() {
    std::shared_ptr<ListenRadioViewController> old;
    {
        std::lock_guard l(g_mutex);
        // Only the pointer is moved out under the lock. The screen is released when old leaves
        // scope, after the unlock, so a destructor that leads back to existing() cannot deadlock.
        old = std::move(g_screen);
    }
}

void ListenRadioViewController::setShell(std::weak_ptr<ListenScreenShell> sh) {
    std::lock_guard l(g_shellMutex);
    g_shell = std::move(sh);
}

ui::Window* ListenRadioViewController::applicationWindow() const { return applicationWindowOf(shell()); }

// The pointer is borrowed from the shell and comes without ownership, so callers fetch it again
// for each action and check it for null.
ui::TabBarController* ListenRadioViewController::tabBar() const {
    auto sh = shell();
    return sh ? sh->tabs() : nullptr;
}

// Gives null for a missing tab bar, an index outside the tabs, or a tab whose controller is not a
// navigation controller; callers rely on this instead of checking the index themselves.
ui::NavigationController* ListenRadioViewController::tabNavigation(int index) const {
    auto* tabs = tabBar();
    if (!tabs || index < 0 || index >= int(tabs->viewControllers().size())) return nullptr;
    return dynamic_cast<ui::NavigationController*>(tabs->viewControllers()[index].get());
}

// ---- creation ----------------------------------------------------------------------------

ListenRadioViewController::ListenRadioViewController() : playback_(std::make_shared<ListenPlayback>()) {
    setHidesBottomBarWhenPushed(true);
    // The button's handler holds a bare this: shared_from_this() cannot be used until the
    // constructor has finished and a shared_ptr owns the object.
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withImage(
        skinImage("favico.png"), ui::BarButtonStyle::Bordered, [this] { favoritesBtnAction(); }));

    runningString_ = std::make_shared<RunningString>(ui::Rect(0, 0, 320, 30), "");
    runningString_->setDelegate(this);
    // Out of sight until a list screen slides it in: nothing to draw.
    runningString_->setHidden(true);
    // The shell may not be set yet, in which case the window is null here; showNowPlayingString
    // attaches the strip again before each slide in.
    runningString_->attachToWindow(applicationWindow());

    topListenBar_ = std::make_shared<TopListenBar>();
    topListenBar_->setDelegate(this);
    topListenBar_->setAlpha(0);   // faded in by the appearance
    radioPanelView_ = std::make_shared<BackgroundView>();

    toolbar_bck_ = std::make_shared<ui::ImageView>(skinImage("taskbarbck.png"));
    toolbar_bck_->setFrame(ui::Rect(0, 331, 320, 85));
    toolbar_bck_->setUserInteractionEnabled(true);
    toolbar_ = std::make_shared<ControlsToolbar>(this);
    tabsView_ = std::make_shared<TabsView>(ui::Point(0, 300));
    tabsView_->fullRecTab()->setDelegate(this);
    volumeView_ = std::make_shared<ui::VolumeView>(ui::Rect(26, 49, 274, 25));
    volumeView_->setBackgroundColor(ui::Color::clear());
    // Needs radioPanelView_ to exist already, since the carousel is handed it here.
    carousel_ = std::make_shared<StationCarousel>(radioPanelView_, this);

    // The tokens are kept as members because their callbacks capture this bare; each subscription
    // must end with the screen.
    skinChanged_ = ObserverToken("newSkin", nullptr, [this] { skinChanged(); });
    artistTrackChanged_ =
        ObserverToken(Station::kNewArtistTrackNotification, nullptr, [this] { updatedStationInfo(); });
    playerStateChanged_ = ObserverToken(ASStatusChangedNotification, nullptr, [this] { playerStateChanged(); });
    // Touches only the toolbar, so it may run before the song fetcher is created. setIsPlayingNow
    // may not, as it calls the fetcher.
    displayPlayPauseBttn();
    songFetcher_ = CurrentSongFetcher::create();
}

ListenRadioViewController::~ListenRadioViewController() {
    // The views are shared and may outlive the screen, while their delegate is this object, so
    // each link back is cut before the members go.
    if (topListenBar_) topListenBar_->setDelegate(nullptr);
    if (tabsView_) tabsView_->fullRecTab()->setDelegate(nullptr);
    if (runningString_) {
        runningString_->setDelegate(nullptr);
        runningString_->stop();
        // The strip sits on the application window and not in this screen's view, so it would stay
        // there if it were not taken off by hand.
        runningString_->removeFromSuperview();
    }
    // An alert still showing would report its dismissal to a destroyed delegate.
    for (const auto& a : ui::AlertView::visibleAlerts())
        if (a->delegate() == this) a->setDelegate(nullptr);
}

void ListenRadioViewController::setPlayback(std::shared_ptr<ListenPlayback> p) {
    // Null restores the default facade, so playback_ is never null and the methods use it without
    // a check.
    playback_ = p ? std::move(p) : std::make_shared<ListenPlayback>();
}

// The one place the screen's views are put together, back to front; they
// were all made with the screen (the strip lies on the window, not here).
void ListenRadioViewController::loadView() {
    // The view starts with an empty frame and gets its size from outside; the subviews carry their
    // own fixed frames.
    auto v = std::make_shared<ui::View>(ui::Rect());
    v->setBackgroundColor(ui::Color::clear());
    setView(v);
    v->addSubview(radioPanelView_);
    v->addSubview(carousel_->scrollView());
    v->addSubview(topListenBar_);
    // The recordings panel only with the core's "recording" feature.
    if (auto core = AppCore::existing(); core && core->features().recording) v->addSubview(tabsView_);
    v->addSubview(toolbar_bck_);
    toolbar_bck_->addSubview(toolbar_);
    toolbar_bck_->addSubview(volumeView_);
    // The panel's shading, last, whether or not the panel shows.
    v->addSubview(tabsView_->gradient());
}

// ---- entering and switching --------------------------------------------------------------

void ListenRadioViewController::enterChannel(const StationRef& s, const StationListRef& L, int p) {
    // L is the list argument here and hides the localisation helper of the same name.
    if (!s || !L) return;
    view();   // the carousel is in the view before the panels are built
    const StationListRef& list = carousel_->list();
    const auto& windows = carousel_->windows();
    // Panels are kept only if the old list has the same entries, there is one panel per station
    // and the panels match the new list. This has to be worked out before setList replaces the
    // list being compared.
    const bool keep = list && list->sameEntries(*L) && list->size() == windows.size() && carousel_->panelsMatch(*L);
    carousel_->setList(L);
    if (!keep) {
        carousel_->reinitWindows();
        // The entered station's fresh panel starts hidden, because the appearance animation is
        // what reveals it by expanding it. The range check covers a position outside the list.
        if (p >= 0 && p < int(windows.size())) windows[p]->setHidden(true);
    }
    // Pages are loaded only for the category whose own list this is (never
    // the user stations, which have no server pages).
    const CategoryRef& cat = L->category();
    pagedCategory_ = cat && !cat->custom() ? cat : nullptr;
    // Carousel indexes are one higher than list positions: the station at position 0 has index 1.
    // slideToStation and nowPlayingButtonAction convert the same way.
    carousel_->setStationIndex(p + 1);
    // The stream is not started yet; windowExpansionEnded does that once the panel has opened.
    switchToStation(s, false);
}

// Gives an empty text when there is no station or no current bitrate, and that text is passed on
// to playURL as it is.
std::string ListenRadioViewController::urlOf(const StationRef& s) const {
    if (!s) return {};
    BitRateRef b = s->currentBitRate();
    return b ? b->bitrateURL() : std::string();
}

void ListenRadioViewController::switchToStation(const StationRef& s, bool startPlayingImmediately) {
    if (!s) return;
    auto core = AppCore::existing();
    const bool blocked = core && core->blockedStation(s);
    // Choosing the station that is already current refreshes the bar, page and text but leaves the
    // stream and the listener count alone. Stations are compared by objID, so another object for
    // the same station counts as the same.
    if (station_ && station_->objID() == s->objID()) {
        stationChanged();
        return;
    }
    if (station_) {
        // Takes this listener off the station being left. The count stops at zero: 5 becomes 4,
        // and 0 stays 0 instead of turning to -1. Custom stations are left out.
        if (!station_->custom()) station_->updateListeners(std::max(0, station_->listenersCount() - 1));
        // The old stream is stopped while station_ still names the old station, so observers told
        // by setIsPlayingNow(false) see a matching pair.
        if (isPlayingNow_) {
            playback_->stop();
            setIsPlayingNow(false);
        }
        station_->updatePlayingState(false);
    }
    s->updatePlayingState(true);
    station_ = s;
    const std::string url = urlOf(s);
    // The fetcher must know the new station before playback starts, since setIsPlayingNow(true)
    // activates it.
    songFetcher_->setStation(s, s->currentBitRate());
    if (!blocked) s->enterChannel();
    if (startPlayingImmediately && playback_->playURL(url)) setIsPlayingNow(true);
    // Has to follow the start: setIsPlayingNow(true) has just turned the fetcher on, and for a
    // blocked station it is turned off again.
    if (blocked) songFetcher_->setActive(false);
    // Posted even if the play flag did not change, for example when moving between two stations
    // while paused: the station itself is new.
    playbackChanged();
    stationChanged();
}

void ListenRadioViewController::stationChanged() {
    topListenBar_->setStation(station_);
    carousel_->showCurrentPage();
    std::weak_ptr<ListenRadioViewController> weak =
        std::static_pointer_cast<ListenRadioViewController>(shared_from_this());
    // The text is refreshed a second later and not at once. The timer reads station_ when it
    // fires, so after two quick switches both timers show the newer station. The weak pointer lets
    // the screen go in the meantime.
    RunLoop::main().scheduleTimer(1.0, false, [weak](Timer&) {
        if (auto me = weak.lock()) me->updateNowPlayingString();
    });
}

void ListenRadioViewController::windowExpansionEnded() {
    if (!station_) return;
    station_->downloadLogo();
    // Coming back to a station that is still playing must not restart its stream; only the logo is
    // asked for again.
    if (isPlayingNow_) return;
    if (playback_->playURL(urlOf(station_))) {
        songFetcher_->setActive(true);
        setIsPlayingNow(true);
    }
}

// ---- the carousel --------------------------------------------------------------------------

void ListenRadioViewController::carouselMovedToStation(const StationRef& st) {
    navigationItem()->setTitle(st->name());
    topListenBar_->setStation(st);
}

void ListenRadioViewController::slideToStation(const StationRef& s, int position) {
    // The index is set first because switchToStation ends by showing the carousel's current page.
    carousel_->setStationIndex(position + 1);
    switchToStation(s, true);
}

// In records mode the button steps through the selected tab's recordings, otherwise through the
// stations. nextTrackAction and the two canGo methods branch the same way and have to stay in step
// with it.
void ListenRadioViewController::previousTrackAction() {
    if (mode_ == ListenScreenModeRecords) {
        if (RecordTab* tab = tabsView_->selectedRecordTab()) tab->prevTrack();
        return;
    }
    carousel_->previousPage();
}

bool ListenRadioViewController::canGoPrevious() const {
    if (mode_ == ListenScreenModeRecords) {
        const RecordTab* tab = tabsView_->selectedRecordTab();
        return tab && tab->canGoPrevious();
    }
    return carousel_->canGoPrevious();
}

bool ListenRadioViewController::canGoNext() const {
    if (mode_ == ListenScreenModeRecords) {
        const RecordTab* tab = tabsView_->selectedRecordTab();
        return tab && tab->canGoNext();
    }
    return carousel_->canGoNext();
}

void ListenRadioViewController::nextTrackAction() {
    if (mode_ == ListenScreenModeRecords) {
        if (RecordTab* tab = tabsView_->selectedRecordTab()) tab->nextTrack();
        return;
    }
    carousel_->nextPage();
}

// ---- the next page ------------------------------------------------------------------------

int ListenRadioViewController::pagedCategoryIndex() const {
    auto core = AppCore::existing();
    CategoryRef cat = pagedCategory_.lock();
    const StationListRef& list = carousel_->list();
    if (!core || !cat || cat->custom() || !list || list->category() != cat) return -1;
    return core->indexOfCategory(cat);
}

bool ListenRadioViewController::canLoadNextPage() const {
    auto core = AppCore::existing();
    const int idx = pagedCategoryIndex();
    // Two separate stops: the category's own last-page value, taken from "lp" in a reply, and a
    // flag of the core that holds for no single category.
    return core && idx >= 0 && core->lastPage(idx) != 1 && !core->isLastPage();
}

void ListenRadioViewController::loadStation() {
    auto core = AppCore::existing();
    const int idx = pagedCategoryIndex();
    if (!core || idx < 0) return;
    CategoryRef cat = core->categories()[idx];
    // Touches stay off for the whole request so the user cannot change the list under it. Every
    // way out of the reply handling must turn them on again, including the one where the screen
    // has gone.
    ui::Application::shared().setKeyWindowTouchesEnabled(false);
    const int p = core->stationPage(idx);
    char catText[32], pageText[32];
    std::snprintf(catText, sizeof catText, "%d", cat->catID());
    // The page counter holds the last page asked for, so the next request is one higher: with 2
    // stored, page "3" is requested.
    std::snprintf(pageText, sizeof pageText, "%d", p + 1);
    Dict request{{"cmd", "5"}, {"id_category", catText}, {"p", pageText}};
    std::weak_ptr<ListenRadioViewController> weak =
        std::static_pointer_cast<ListenRadioViewController>(shared_from_this());
    Connector::performAsyncJSONRequest(request, Connector::catalogueURL(),
                                       [weak, cat, stored = p + 1](const std::optional<Value>& reply) {
                                           if (auto me = weak.lock()) me->loadStationCompleted(reply, cat, stored);
                                           else ui::Application::shared().setKeyWindowTouchesEnabled(true);
                                       });
    // Moved on without waiting for the reply, so another request made meanwhile asks for the page
    // after this one. A failure takes the step back in loadStationCompleted.
    core->setStationPage(idx, p + 1);
}

void ListenRadioViewController::loadStationCompleted(const std::optional<Value>& reply, const CategoryRef& cat,
                                                     int storedPage) {
    auto core = AppCore::existing();
    // The catalogue may have been reloaded meanwhile: the category's place
    // is looked up again, and nothing is applied to a category that is gone.
    const int idx = core ? core->indexOfCategory(cat) : -1;
    if (!reply || !reply->isDict() || idx < 0) {
        // A lost page is asked for again next time, unless another request
        // has moved the counter on since.
        if (core && idx >= 0 && core->stationPage(idx) == storedPage) core->setStationPage(idx, storedPage - 1);
        ui::Application::shared().setKeyWindowTouchesEnabled(true);
        return;
    }
    // A reply without a usable "lp" leaves the earlier value in force.
    if (auto lp = integerOf(reply->find("lp"))) core->setLastPage(idx, *lp);
    std::vector<StationRef> added;
    if (const Value* chs = reply->find("chs"); chs && chs->isArray()) {
        for (const Value& d : chs->asArray()) {
            if (!d.isDict()) continue;
            // Entries that are not dictionaries, or that yield no station, are skipped without
            // failing the rest of the page.
            if (StationRef st = Station::initStation(d)) {
                cat->addStation(st);
                added.push_back(st);
            }
        }
    }
    // Saved stream choices go to the new stations only: a choice the user
    // changed this run stays as it is.
    const Dict& saved = core->bitrateSettings();
    if (!core->rawCats().empty() && !saved.empty()) {
        for (const auto& st : added) {
            char key[32];
            // Saved choices are keyed by the station's objID written as a decimal text.
            std::snprintf(key, sizeof key, "%d", int(st->objID()));
            auto it = saved.find(key);
            if (it == saved.end()) continue;
            const int64_t choice = it->second.intValue();
            // The saved index may not fit the bitrates the server sends now: with two of them, 0
            // and 1 are applied, and 2 or -1 leaves the station's default.
            if (choice >= 0 && choice < int64_t(st->bitrates().size())) st->setCurrentBitrate(int(choice));
        }
    }
    // Comes after the stream choices are set, so the carousel takes up the new stations with their
    // final bitrate.
    carousel_->nextPageLoaded();
    ui::Application::shared().setKeyWindowTouchesEnabled(true);
    // The last page may have come: next may no longer go anywhere.
    playbackChanged();
}

// ---- play, pause, bitrate, favourite ------------------------------------------------------

void ListenRadioViewController::pausePlayAction() {
    if (mode_ == ListenScreenModeRadio) {
        if (isPlayingNow_) {
            if (playback_->pause()) {
                songFetcher_->setActive(false);
                setIsPlayingNow(!isPlayingNow_);
            }
        } else if (playback_->resume()) {
            songFetcher_->setActive(true);
            setIsPlayingNow(!isPlayingNow_);
        }
        return;
    }
    if (mode_ != ListenScreenModeRecords) return;
    auto core = AppCore::existing();
    const auto& records = core ? core->recordsManager() : nullptr;
    // With no recordings the button does nothing in records mode.
    if (!records || records->recordingsList().empty()) return;
    if (!recordsPlayer_) {
        setIsPlayingNow(!isPlayingNow_);
    } else if (isPlayingNow_) {
        // The cell timer follows the player: paused with it here, started with it below.
        if (RecordTab* tab = tabsView_->selectedRecordTab()) tab->pauseCellTimer();
        recordsPlayer_->pause();
        setIsPlayingNow(!isPlayingNow_);
    } else {
        // The session category is set before play() so that the recording starts under the media
        // playback category.
        AudioSession::shared().setCategory(kAudioSessionCategory_MediaPlayback);
        if (RecordTab* tab = tabsView_->selectedRecordTab())
            if (tab->editMode()) tab->leaveEditMode();
        // Edit mode has been left by now, so a recording never starts here with the selected tab
        // still being edited.
        recordsPlayer_->play();
        if (RecordTab* tab = tabsView_->selectedRecordTab()) tab->startCellTimer();
        setIsPlayingNow(!isPlayingNow_);
    }
}

void ListenRadioViewController::bitRateIconAction() {
    if (!station_ || station_->bitrates().size() < 2) return;
    // Switches between the first two bitrates only: 0 becomes 1, and 1 or anything higher becomes
    // 0. The check above guarantees that index 1 exists.
    station_->setCurrentBitrate(station_->currentBitrate() < 1 ? 1 : 0);
    topListenBar_->updateBitRateIcon();
    // The old stream has to stop before the new address is played. The flag goes to false with it,
    // so if the new stream fails to start, the button already shows that nothing plays.
    if (isPlayingNow_) {
        playback_->stop();
        setIsPlayingNow(false);
    }
    BitRateRef chosen = station_->currentBitRate();
    // Plays whether or not the station was playing before, so changing the bitrate while paused
    // starts the stream.
    const bool started = playback_->playURL(chosen ? chosen->bitrateURL() : std::string());
    songFetcher_->setStation(station_, chosen);
    if (started) setIsPlayingNow(true);
}

void ListenRadioViewController::favoritesIconAction() {
    // Works on the station of the panel in view, which can differ from station_ while the carousel
    // is between stations.
    StationWindow* panel = currentPanel();
    StationRef s = panel ? panel->station() : nullptr;
    auto core = AppCore::existing();
    if (!core || !s) return;
    if (core->isFavorite(s)) core->removeFromFavorites(s);
    else core->addToFavorites(s);
    topListenBar_->updateFavoritesIcon();
}

void ListenRadioViewController::setIsPlayingNow(bool playing) {
    // An unchanged value does nothing at all: no redraw and no notification. Callers with other
    // news, such as a new station or recording, call playbackChanged themselves.
    if (playing == isPlayingNow_) return;
    isPlayingNow_ = playing;
    displayPlayPauseBttn();
    songFetcher_->setActive(playing);
    playbackChanged();
}

void ListenRadioViewController::playbackChanged() {
    NotificationCenter::defaultCenter().post(kPlaybackChangedNotification, this);
}

void ListenRadioViewController::displayPlayPauseBttn() { toolbar_->changePlayPauseIcon(isPlayingNow_); }

// ---- engine state, errors, skin --------------------------------------------------------------

void ListenRadioViewController::playerStateChanged() {
    switch (playback_->state()) {
    case PlayerStatePlaying:
    case PlayerStateStopped:
    case PlayerStatePaused:
        bufferingFinished();
        break;
    case PlayerStateIdle:
    case PlayerStateBuffering:
    case PlayerStateStopping:
        bufferingStarted();
        break;
    default:
        break;
    }
}

void ListenRadioViewController::bufferingStarted() {
    // Ignored unless a radio stream is meant to be playing, so that idle or stopping states after
    // a pause do not start the indicator.
    if (!isPlayingNow_ || mode_ != ListenScreenModeRadio) return;
    if (StationWindow* p = currentPanel()) p->miniActivityView()->startAnimating();
}

// Has no such condition, because changeMode calls it just after pausing, when the flag is already
// false.
void ListenRadioViewController::bufferingFinished() {
    if (StationWindow* p = currentPanel()) p->miniActivityView()->stopAnimating();
}

void ListenRadioViewController::alertDismissed(int, int) { errorWhilePlaying(); }

void ListenRadioViewController::alertViewDidDismiss(ui::AlertView*, int) { errorWhilePlaying(); }

// Reached when an alert is dismissed. It sets the flag and slides the strip away, without calling
// the player.
void ListenRadioViewController::errorWhilePlaying() {
    setIsPlayingNow(false);
    if (runningString_->animating()) hideNowPlayingString();
}

void ListenRadioViewController::skinChanged() { toolbar_bck_->setImage(skinImage("taskbarbck.png")); }

// ---- records mode ------------------------------------------------------------------------------

void ListenRadioViewController::setMode(int m) {
    if (m == mode_) return;
    mode_ = m;
    playbackChanged();
}

void ListenRadioViewController::dropRecording() {
    if (!recordsPlayer_) {
        // The toggle flipped the button with nothing loaded: nothing plays.
        // Left set, the next recording's start would pause it at once, and
        // back in the radio mode the paused stream would show as playing.
        if (isPlayingNow_) setIsPlayingNow(false);
        return;
    }
    // Done before stop() so that the pause branch of pausePlayAction also pauses the cell timer
    // and clears the play flag. That branch is reached only while mode_ is still the records mode.
    if (isPlayingNow_) pausePlayAction();
    recordsPlayer_->stop();
    recordsPlayer_.reset();
    recordPath_.clear();
}

void ListenRadioViewController::changeMode() {
    if (mode_ == ListenScreenModeRadio) {
        if (isPlayingNow_) {
            // pausePlayAction looks at mode_, so the stream must be paused before the mode
            // changes; afterwards the same call would act on the recordings.
            pausePlayAction();
            bufferingFinished();
        }
        tabsView_->makeCurrentTabFullscreen(true);
        mode_ = ListenScreenModeRecords;
    } else if (mode_ == ListenScreenModeRecords) {
        // Likewise runs while mode_ still says records. The stream stays paused on the way back
        // until the user presses play.
        dropRecording();
        tabsView_->makeCurrentTabNormal();
        mode_ = ListenScreenModeRadio;
    } else {
        return;
    }
    playbackChanged();
}

void ListenRadioViewController::playRecord(const std::string& path, const std::string&) {
    // Leaves the play flag false, which the call to pausePlayAction below depends on: it is a
    // toggle, and from false it starts the new recording.
    dropRecording();
    recordsPlayer_ = AudioFilePlayer::open(path);
    if (!recordsPlayer_) {
        // Nothing to play: the desktop hears that the recording went.
        playbackChanged();
        return;
    }
    recordPath_ = path;
    std::weak_ptr<ListenRadioViewController> weak =
        std::static_pointer_cast<ListenRadioViewController>(shared_from_this());
    // Kept only to be compared, never dereferenced. If another recording has replaced this one by
    // the time the handler runs, the pointers differ and the late finish is ignored.
    AudioFilePlayer* player = recordsPlayer_.get();
    recordsPlayer_->setFinishedHandler([weak, player] {
        auto me = weak.lock();
        if (me && me->recordsPlayer_.get() == player) me->audioPlayerDidFinishPlaying();
    });
    pausePlayAction();
    // Also when the flag did not change: the recording did.
    playbackChanged();
}

// The flag is still true when a recording runs out, so the toggle clears it. Only then is the tab
// asked for the next track, which would otherwise begin with the button showing the finished one
// as playing.
void ListenRadioViewController::audioPlayerDidFinishPlaying() {
    if (RecordTab* tab = tabsView_->selectedRecordTab()) tab->stopCellTimer();
    pausePlayAction();
    if (RecordTab* tab = tabsView_->selectedRecordTab()) tab->nextTrack();
}

void ListenRadioViewController::reconnect() {
    // The mode is set back before the screen leaves its stack, so its next appearance starts in
    // radio mode if a station is set.
    setMode(ListenScreenModeRadio);
    if (auto* nav = navigationController()) nav->popToRootViewController(false);
    if (auto sh = shell()) sh->showSplash();
}

// ---- appearance ----------------------------------------------------------------------------------

void ListenRadioViewController::lock(bool locked) {
    // Asks whether the view is loaded first, because view() would otherwise build it just to lock
    // it.
    if (isViewLoaded()) view()->setUserInteractionEnabled(!locked);
}

void ListenRadioViewController::viewWillAppear(bool) {
    // Touches stay locked until the opening animation is over. viewDidAppear unlocks at once
    // without a station; otherwise makeAnimation or blurEnded does.
    lock(true);
    if (!station_) {
        // Without a station there is nothing to listen to, so the screen opens as the full-screen
        // recordings list.
        setMode(ListenScreenModeRecords);
        tabsView_->setSelectedTab(tabsView_->fullRecTab().get(), false);
        tabsView_->makeCurrentTabFullscreen(false);
        return;
    }
    // Hidden so that it does not flash in place before the expansion reveals it.
    if (StationWindow* p = currentPanel()) p->setHidden(true);
    topListenBar_->updateFavoritesIcon();
}

void ListenRadioViewController::viewDidAppear(bool) {
    onScreen_ = true;
    if (!station_) {
        lock(false);
        return;
    }
    navigationItem()->setTitle(station_->name());
    savePath();
    std::weak_ptr<ListenRadioViewController> weak =
        std::static_pointer_cast<ListenRadioViewController>(shared_from_this());
    // Posted rather than called, so the fade begins after the appearance has been handled. The
    // user may have left by then, which makeAnimation checks through onScreen_.
    postToMain([weak] {
        if (auto me = weak.lock()) me->makeAnimation();
    });
    // The strip serves the other screens; on this one the station is already in view, so it slides
    // away.
    hideNowPlayingString();
}

void ListenRadioViewController::makeAnimation() {
    if (!onScreen_) {
        lock(false);
        return;
    }
    if (StationWindow* p = currentPanel()) p->setHidden(true);
    std::weak_ptr<ListenRadioViewController> weak =
        std::static_pointer_cast<ListenRadioViewController>(shared_from_this());
    ui::Animation::begin("makeAnimation");
    ui::Animation::setDuration(1.0);
    ui::Animation::setDidStop([weak](const std::string&, bool finished) {
        if (auto me = weak.lock()) me->blurEnded(finished);
    });
    // Both were set to alpha 0, by the constructor or by the last disappearance, and changing them
    // between begin and commit is what makes the fade.
    radioPanelView_->setAlpha(1.0);
    topListenBar_->setAlpha(1.0);
    ui::Animation::commit();
}

void ListenRadioViewController::blurEnded(bool finished) {
    // A fade cut short by leaving the screen expands nothing and starts no stream.
    if (!finished || !onScreen_) {
        lock(false);
        return;
    }
    StationWindow* current = currentPanel();
    // Shows the neighbours and hides the current panel, which makeExpansion then brings in.
    for (const auto& w : carousel_->windows()) w->setHidden(w.get() == current);
    if (current) current->makeExpansion();
    lock(false);
}

// Cleared at the start of leaving and not only at its end, so a fade that ends during the
// transition finds it false and starts nothing.
void ListenRadioViewController::viewWillDisappear(bool) { onScreen_ = false; }

void ListenRadioViewController::viewDidDisappear(bool) {
    onScreen_ = false;
    // Puts the screen back to the state the next appearance animates from: panels hidden, arrow
    // still, background and top bar transparent.
    for (const auto& w : carousel_->windows()) w->setHidden(true);
    carousel_->setArrowAnimating(false);
    radioPanelView_->setAlpha(0);
    topListenBar_->setAlpha(0);
}

// ---- the now-playing line ----------------------------------------------------------------------------

std::string ListenRadioViewController::logFilePath() { return paths::documents() + "/" + kLogFileName; }

void ListenRadioViewController::updatedStationInfo() { updateNowPlayingString(); }

void ListenRadioViewController::updateNowPlayingString() {
    if (!station_) return;
    runningString_->setText(getNowPlayingStringForStation(station_));
}

// Builds the strip's text and, as a side effect, writes a log line on every call, so it should not
// be used merely to read the text. For station "Jazz" with artist A and track T both are "Jazz: A
// - T"; without a track, "Jazz: A"; without an artist the strip shows "Jazz" while the log names
// the unknown artist and track.
std::string ListenRadioViewController::getNowPlayingStringForStation(const StationRef& s) {
    if (!s) return {};
    const std::string& n = s->name();
    const std::string& a = s->currentArtist();
    const std::string& t = s->currentTrack();
    std::string shown, entry;
    if (a.empty() || a == L("unknownArtist")) {
        shown = n;
        entry = n + ": " + L("unknownArtist") + " - " + L("unknownTrack");
    } else if (t.empty()) {
        shown = entry = n + ": " + a;
    } else {
        shown = entry = n + ": " + a + " - " + t;
    }
    appendLogLine(entry);
    return shown;
}

void ListenRadioViewController::appendLogLine(const std::string& entry) {
    const std::string path = logFilePath();
    const std::string old = files::readFile(path).value_or("");
    const std::string line = entry + " " + formatDate(nowSeconds(), "dd/MM/yyyy hh:mm");
    // The newline goes before the added line and not after it, so a new or empty file starts
    // without a blank line. The whole file is read and rewritten, with the atomic write keeping
    // the old log whole if writing fails.
    files::writeFileAtomically(path, old.empty() ? line : old + "\n" + line);
}

void ListenRadioViewController::showNowPlayingString() {
    logLine("runningString.frame.origin.y = %0.f", runningString_->frame().origin.y);
    if (stripShown_) return;
    stripShown_ = true;
    // Marks any slide out still running as outdated, so that its end does not hide the strip
    // again.
    ++stripSlide_;
    runningString_->attachToWindow(applicationWindow());
    runningString_->setHidden(false);
    runningString_->start();
    auto* tabs = tabBar();
    ui::Animation::begin("showNowPlayingString");
    ui::Animation::setDuration(0.5);
    runningString_->setFrame(ui::Rect(0, 20, 320, 30));
    // The tabs move down 20 points and lose 20 in height, so their bottom edge stays at 480: 40 +
    // 440 here, 20 + 460 when the strip is hidden.
    if (tabs) tabs->view()->setFrame(ui::Rect(0, 40, 320, 440));
    ui::Animation::commit();
}

void ListenRadioViewController::hideNowPlayingString() {
    if (!stripShown_) return;
    stripShown_ = false;
    // Each slide takes a number. If this one is 2 and a slide in makes it 3 before the animation
    // ends, the callback sees 3 and leaves the strip running.
    const int slide = ++stripSlide_;
    auto* tabs = tabBar();
    std::weak_ptr<ListenRadioViewController> weak =
        std::static_pointer_cast<ListenRadioViewController>(shared_from_this());
    ui::Animation::begin("hideNowPlayingString");
    ui::Animation::setDuration(0.5);
    ui::Animation::setDidStop([weak, slide](const std::string&, bool) {
        auto me = weak.lock();
        // A slide in that came meanwhile keeps the strip running.
        if (!me || me->stripSlide_ != slide) return;
        // Stopped and hidden only after the slide, so the text keeps moving while the strip is
        // still visible.
        me->runningString_->stop();
        me->runningString_->setHidden(true);
    });
    runningString_->setFrame(ui::Rect(0, 0, 320, 30));
    if (tabs) tabs->view()->setFrame(ui::Rect(0, 20, 320, 460));
    ui::Animation::commit();
}

void ListenRadioViewController::runningStringTouchEnded() {
    if (runningString_->animating()) nowPlayingButtonAction();
}

void ListenRadioViewController::savePath() {
    // Remembers the tab the screen was opened from, so nowPlayingButtonAction can return there.
    // Left unchanged when the screen is on no navigation stack.
    if (auto* tabs = tabBar(); tabs && navigationController()) lastTab_ = tabs->selectedIndex();
}

// Brings the screen back for the current station. If the carousel's list still holds the station,
// the screen is pushed on the tab it was last opened from; otherwise it is reached through the
// station's category on the first tab.
void ListenRadioViewController::nowPlayingButtonAction() {
    if (!station_) return;
    auto core = AppCore::existing();
    auto* tabs = tabBar();
    if (!core || !tabs) return;
    auto self = std::static_pointer_cast<ListenRadioViewController>(shared_from_this());
    const StationListRef& list = carousel_->list();
    const int idx = list && !list->empty() ? list->indexOf(station_) : -1;
    if (idx >= 0) {
        // The list may have changed since the panels were built, for example by gaining or losing
        // a station. The panels are then rebuilt and the index set again, because the old ones no
        // longer line up with the list.
        if (list->size() != carousel_->windows().size() || !carousel_->panelsMatch(*list)) {
            carousel_->reinitWindows();
            carousel_->setStationIndex(idx + 1);
            stationChanged();
        }
        ui::NavigationController* nav = tabNavigation(lastTab_);
        if (!nav) return;
        // Clears the stack first, so this screen is not pushed onto a stack that already holds it.
        nav->popToRootViewController(false);
        // On the first tab the category's station list is put between the root and this screen, so
        // going back leads to that list.
        if (lastTab_ == 0) {
            auto discover = std::dynamic_pointer_cast<DiscoverTableViewController>(nav->viewControllers().front());
            CategoryRef cat = core->categoryForStation(station_);
            if (discover && discover->channelTable() && cat) {
                discover->channelTable()->setCategory(cat);
                nav->pushViewController(discover->channelTable(), false);
            }
        }
        nav->pushViewController(self, true);
        // The tab is switched last, when its stack is already in its final shape.
        tabs->setSelectedIndex(lastTab_);
        return;
    }
    CategoryRef cat = core->categoryForStation(station_);
    ui::NavigationController* nav = tabNavigation(0);
    if (!cat || !nav) return;
    auto discover = std::dynamic_pointer_cast<DiscoverTableViewController>(nav->viewControllers().front());
    if (!discover || !discover->channelTable()) return;
    nav->popToRootViewController(false);
    auto channels = discover->channelTable();
    channels->setCategory(cat);
    nav->pushViewController(channels, false);
    const auto& stations = cat->stations();
    auto it = std::find(stations.begin(), stations.end(), station_);
    if (it != stations.end()) {
        // The core's flag is cleared first, since canLoadNextPage would refuse further pages of
        // this category while it is set.
        core->setIsLastPage(false);
        // The position is the distance from the start of the category's stations, counted from
        // zero. A station no longer among them leaves the user at the category's list.
        channels->stationSelectedInList(StationList::ofCategory(cat), int(it - stations.begin()), false);
    }
    ui::Animation::flipFromRight(tabs->view().get(), 0.5, [tabs] { tabs->setSelectedIndex(0); });
}

// ---- the flips ---------------------------------------------------------------------------------------

std::shared_ptr<FavoritesTableViewController> ListenRadioViewController::favouritesScreen() const {
    // The favourites are the root of the tab with index 2. Null if that tab, its stack or a root
    // of the right type is lacking, and callers then just skip the reload.
    ui::NavigationController* favNav = tabNavigation(2);
    if (!favNav || favNav->viewControllers().empty()) return nullptr;
    return std::dynamic_pointer_cast<FavoritesTableViewController>(favNav->viewControllers().front());
}

void ListenRadioViewController::favoritesBtnAction() {
    auto* tabs = tabBar();
    if (!tabs) return;
    // The favourites screen waits for the flip and reloads its list when it ends.
    if (auto favourites = favouritesScreen()) favourites->setWaitForFlipCompleted(true);
    std::weak_ptr<ListenRadioViewController> weak =
        std::static_pointer_cast<ListenRadioViewController>(shared_from_this());
    // From another tab the flip changes tabs, and this screen is popped from its own stack
    // afterwards, out of sight. On the favourites tab itself there is no tab to change, so the pop
    // is what the flip shows.
    if (tabs->selectedIndex() != 2) {
        ui::Animation::flipFromRight(tabs->view().get(), 0.5, [tabs] { tabs->setSelectedIndex(2); },
                                     [weak](bool) {
                                         if (auto me = weak.lock()) me->flipToFavoritesCompleted();
                                     });
    } else {
        ui::NavigationController* own = navigationController();
        ui::Animation::flipFromRight(tabs->view().get(), 0.5,
                                     [own] {
                                         if (own) own->popToRootViewController(false);
                                     },
                                     [weak](bool) {
                                         if (auto me = weak.lock()) me->unlockSelectorForFavorites();
                                     });
    }
}

void ListenRadioViewController::listenersIconAction() {
    auto* tabs = tabBar();
    if (!tabs) return;
    // One step back on the stack the screen was on: the list the user came
    // from stays where it was for their return to that tab.
    if (ui::NavigationController* own = navigationController()) own->popViewController(false);
    std::weak_ptr<ListenRadioViewController> weak =
        std::static_pointer_cast<ListenRadioViewController>(shared_from_this());
    // The screen has already been popped here, so the completion's own pop finds no navigation
    // controller. On the tab with index 1 the flip shows that tab's stack returning to its root.
    if (tabs->selectedIndex() != 1) {
        ui::Animation::flipFromRight(tabs->view().get(), 0.5, [tabs] { tabs->setSelectedIndex(1); },
                                     [weak](bool) {
                                         if (auto me = weak.lock()) me->flipToFavoritesCompleted();
                                     });
    } else {
        ui::Animation::flipFromRight(tabs->view().get(), 0.5,
                                     [weak] {
                                         auto me = weak.lock();
                                         if (ui::NavigationController* top = me ? me->tabNavigation(1) : nullptr)
                                             top->popToRootViewController(false);
                                     },
                                     [weak](bool) {
                                         if (auto me = weak.lock()) me->unlockSelector();
                                     });
    }
}

void ListenRadioViewController::flipToFavoritesCompleted() {
    // The reload waits until the flip has ended; favoritesBtnAction told the favourites screen to
    // hold back until then.
    if (auto favourites = favouritesScreen()) favourites->updateFavoritesTable();
    // After the listeners flip the screen is on no stack any more: nothing moves.
    if (ui::NavigationController* own = navigationController()) own->popToRootViewController(false);
}

void ListenRadioViewController::unlockSelectorForFavorites() {
    if (auto favourites = favouritesScreen()) favourites->updateFavoritesTable();
}

void ListenRadioViewController::unlockSelector() {}

}  // namespace kvn
