/*
 * Takes the application from the splash to its tabs, then passes system events on to the core and
 * the listening screen. The info window's action calls checkAllowedConnection, startConnnection
 * has the categories loaded, loadCompleted looks for an update, and checkLoad opens the interface
 * or raises an error alert. The answers to the alerts come back through alertView, which re-enters
 * this chain at the fitting step. alertOnTop_ holds the tag of the launch alert on screen, or -1
 * for none, and keeps loadCompleted and checkLoad from stacking a second one.
 */
#include "ui/shell/KalvetrinAppDelegate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/AppCore.h"
#include "core/Category.h"
#include "core/Station.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/NavigationController.h"
#include "ui/shell/CustomWindow.h"
#include "ui/lists/DiscoverTableViewController.h"
#include "ui/lists/FavoritesTableViewController.h"
#include "ui/listen/ListenRadioViewController.h"
#include "ui/settings/SettingTableViewController.h"
#include "ui/listen/StationWindow.h"
#include "ui/lists/Top10TableViewController.h"
#include "skins/SkinImage.h"
#include "skins/SkinManager.h"
#include "web/MongooseDaemon.h"

namespace kvn {

namespace {
ui::Application& app() { return ui::Application::shared(); }
std::string L(const std::string& key) { return strings::localized(key); }
}  // namespace

KalvetrinAppDelegate::KalvetrinAppDelegate()
    : exitHandler_([](int status) {
          // _Exit runs no atexit handlers or static destructors and need not write out buffered
          // streams, so they are flushed by hand first.
          std::fflush(nullptr);
          std::_Exit(status);
      }) {}

KalvetrinAppDelegate::~KalvetrinAppDelegate() = default;

// ---- launch ---------------------------------------------------------------------

void KalvetrinAppDelegate::applicationDidFinishLaunching() {
    // shared_from_this needs a shared_ptr to own the delegate already, so it cannot be a plain
    // local or static object.
    ListenRadioViewController::setShell(shared_from_this());
    AppCore::instance();
    app().setIdleTimerDisabled(true);
    // The status bar is hidden at launch, so the application frame is the
    // whole screen; the tab bar later sits below the status bar inside it.
    window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, ui::kScreenWidth, ui::kScreenHeight));
    alertOnTop_ = -1;
    showSplash();
}

void KalvetrinAppDelegate::showSplash() {
    auto core = AppCore::instance();
    app().setStatusBarHidden(true);

    splashView_ = std::make_shared<ui::ImageView>(Image::fromFile(paths::bundle() + "/Default.png"));
    splashView_->setFrame(ui::Rect(0, 0, ui::kScreenWidth, ui::kScreenHeight));

    infoWindow_ = std::make_shared<StationWindow>(nullptr, StationWindowModeInfo);
    infoWindow_->setOriginAlpha(0.5);
    infoWindow_->setOriginRect(ui::Rect(0, 0, 270, 91));
    infoWindow_->setPosition(ui::Point(25, 340));
    infoWindow_->setArtist(L("onLaunchConnectionLabel"), "", false);
    // The delegate owns the info window, so a strong pointer in the window's stored action would
    // keep both alive in a cycle.
    std::weak_ptr<KalvetrinAppDelegate> weak = shared_from_this();
    infoWindow_->setAction([weak] {
        if (auto me = weak.lock()) me->checkAllowedConnection();
    });

    splashView_->addSubview(infoWindow_);
    window_->addSubview(splashView_);
    window_->makeKeyAndVisible();

    // A reconnect builds the managers again over the same files: the web
    // server of the previous run stops first so the port and the pages it
    // serves are free for the new one.
    if (const auto& daemon = core->mongooseDaemon()) daemon->stopMongooseDaemon();
    core->loadAdditionalManagers();

    infoWindow_->makeExpansion();
}

// The first key becomes the cancel button, which alertView handles as index 0; the optional second
// key becomes index 1. Swapping them would swap what the buttons do.
void KalvetrinAppDelegate::showLaunchAlert(LaunchAlert tag, const std::string& messageKey,
                                           const std::string& button0Key,
                                           const std::optional<std::string>& button1Key) {
    std::vector<std::string> others;
    if (button1Key) others.push_back(L(*button1Key));
    auto alert = std::make_shared<ui::AlertView>(L("alertHeader"), L(messageKey), L(button0Key), others);
    alert->setTag(tag);
    alert->setDelegate(this);   // the delegate lives as long as the application
    // Recorded before the alert is shown, so whatever show() sets off already finds it marked as
    // on screen.
    alertOnTop_ = tag;
    alert->show();
}

// Stops only a cellular connection that the user has not allowed. Every other status goes on to
// load, and a load that brings no categories is caught later in checkLoad.
void KalvetrinAppDelegate::checkAllowedConnection() {
    auto core = AppCore::instance();
    if (!core->E3GAllowed() && AppCore::connectionStatus() == ConnectionStatusCellular) {
        showLaunchAlert(LaunchAlertCellularNotAllowed, "alertNotAllowedConnection", "alertButtonRetry",
                        "alertButtonAllow");
        return;
    }
    startConnnection();
}

void KalvetrinAppDelegate::startConnnection() {
    auto core = AppCore::instance();
    // Undoes the offline mode an earlier connection error may have led to; left in place, it would
    // make initTabs skip the start option.
    core->setMode(CoreModeOnline);
    if (infoWindow_) infoWindow_->activityView()->startAnimating();
    std::shared_ptr<AppShellHooks> target = shared_from_this();
    core->startLoadingCategories(target);
}

// An announced update comes before the look at the categories: checkLoad then waits until
// alertView has the user's answer.
void KalvetrinAppDelegate::loadCompleted() {
    ++loadsCompleted_;
    if (infoWindow_) infoWindow_->activityView()->stopAnimating();
    auto core = AppCore::instance();
    const int t = core->updateType();
    // Only 1 (optional) and 2 (critical) announce an update; any other code
    // from the server counts as none so the launch goes on.
    if (t != UpdateTypeOptional && t != UpdateTypeCritical) {
        checkLoad();
        return;
    }
    // An alert already on screen carries the launch on through its own buttons.
    if (alertOnTop_ != -1) return;
    const auto url = core->updateURL();
    if (t == UpdateTypeOptional) {
        // Without an address the update button could only leave the user on
        // the splash: offer to continue alone.
        updateAlertHasUpdateButton_ = url && !url->empty();
        if (updateAlertHasUpdateButton_)
            showLaunchAlert(LaunchAlertUpdate, "alertUpdate", "alertButtonUpdate", "alertButtonContinue");
        else
            showLaunchAlert(LaunchAlertUpdate, "alertUpdate", "alertButtonContinue", std::nullopt);
    } else {
        // The flag makes alertView read index 0 as update and index 1 as exit. Neither leads to
        // checkLoad, so a critical update does not let the launch go on.
        updateAlertHasUpdateButton_ = true;
        showLaunchAlert(LaunchAlertUpdate, "alertCriticalUpdate", "alertButtonUpdate", "alertButtonExit");
    }
}

// Success is judged by content alone: a single category is enough to open the interface.
void KalvetrinAppDelegate::checkLoad() {
    auto core = AppCore::instance();
    if (!core->categories().empty()) {
        loadAppInterface();
        return;
    }
    if (alertOnTop_ != -1) return;
    // Whatever its key suggests, the second button is handled in alertView as going on offline.
    showLaunchAlert(LaunchAlertConnectionError, "alertConnectionError", "alertButtonRetry", "recordPanelTab");
}

void KalvetrinAppDelegate::alertViewDidDismiss(ui::AlertView* alert, int buttonIndex) {
    // A null alert becomes tag -1, which belongs to no launch alert, so alertView then only clears
    // alertOnTop_.
    alertView(alert ? alert->tag() : -1, buttonIndex);
}

void KalvetrinAppDelegate::alertView(int tag, int index) {
    // The alert is gone before its button acts: a retry that raises a new
    // launch alert must find no alert recorded as on screen.
    alertOnTop_ = -1;
    auto core = AppCore::instance();
    switch (tag) {
    case LaunchAlertConnectionError:
        if (index == 0) {
            startConnnection();
        } else if (index == 1) {
            core->setMode(CoreModeOffline);
            loadAppInterface();
        }
        break;
    case LaunchAlertUpdate: {
        const bool critical = core->updateType() == UpdateTypeCritical;
        // Index 0 means continue when the button stands alone but update when there are two, so
        // the flag set in loadCompleted has to be asked before the index.
        if (!updateAlertHasUpdateButton_) {
            if (index == 0) checkLoad();   // the lone continue button
        } else if (index == 0) {
            if (auto url = core->updateURL(); url && !url->empty()) app().openURL(*url);
        } else if (index == 1) {
            if (critical) {
                if (exitHandler_) exitHandler_(0);
            } else {
                checkLoad();
            }
        }
        break;
    }
    case LaunchAlertCellularNotAllowed:
        if (index == 0) {
            // Checks again from the start, so a user still on cellular gets the same alert back.
            checkAllowedConnection();
        } else if (index == 1) {
            // With the permission set in the core, later calls of checkAllowedConnection let
            // cellular through.
            core->setE3GAllowed(true);
            startConnnection();
        }
        break;
    default:
        break;
    }
}

// Runs again after a reconnect, so its steps bear repeating: the splash views are removed only if
// present, and the tabs are built once.
void KalvetrinAppDelegate::loadAppInterface() {
    auto core = AppCore::instance();
    if (infoWindow_) {
        infoWindow_->removeFromSuperview();
        infoWindow_.reset();
    }
    core->loadFavorites();
    core->loadReccomendedApps();
    if (splashView_) {
        splashView_->removeFromSuperview();
        splashView_.reset();
    }
    window_->setContents(skinImage("mainbck.png"));
    app().setStatusBarHidden(false);
    initTabs();
    // One overlay for the life of the process: a reconnect shows it again
    // rather than stacking another window over the status bar.
    if (!customWindow_) customWindow_ = std::make_shared<CustomWindow>();
    customWindow_->makeVisible();
    if (interfaceLoaded_) interfaceLoaded_();
}

// Builds the tabs on the first call and keeps them afterwards. Each call then chooses the opening
// screen anew, by the core's mode first and by the start option second.
void KalvetrinAppDelegate::initTabs() {
    auto core = AppCore::instance();
    if (!tabBarController_) {
        auto tabs = std::make_shared<ui::TabBarController>();
        std::vector<ui::ViewControllerRef> navs;
        // The order fixes the tab indexes used below: the discover screen is 0, where firstNav
        // comes from, and the favourites are 2.
        std::vector<ui::ViewControllerRef> roots = {
            std::make_shared<DiscoverTableViewController>(), std::make_shared<Top10TableViewController>(),
            std::make_shared<FavoritesTableViewController>(), std::make_shared<SettingTableViewController>()};
        for (auto& root : roots) {
            auto nav = std::make_shared<ui::NavigationController>(root);
            nav->navigationBar()->setBarStyle(ui::BarStyle::Black);
            navs.push_back(nav);
        }
        tabs->setViewControllers(navs);
        auto screen = ListenRadioViewController::instance();
        tabs->setDelegate(screen.get());   // lives for the process
        setListenScreenLink(screen);
        tabBarController_ = tabs;
        ui::setRootViewController(*window_, tabs);
    }
    tabBarController_->view()->setFrame(ui::Rect(0, 20, 320, 460));

    auto firstNav = std::dynamic_pointer_cast<ui::NavigationController>(tabBarController_->viewControllers().at(0));
    if (core->mode() == CoreModeOffline) {
        auto screen = ListenRadioViewController::instance();
        // The listening screen is one shared object, so it is not pushed again when it is already
        // on top.
        if (firstNav && firstNav->topViewController() != screen) firstNav->pushViewController(screen, false);
        return;
    }
    switch (core->loadOption()) {
    case StartOptionFavorites:
        tabBarController_->setSelectedIndex(2);
        break;
    case StartOptionLastStation: {
        StationRef st = core->lastStation();
        CategoryRef cat = st ? core->categoryForStation(st) : nullptr;
        // If any of these is missing, the tabs stay as they are and no error is shown.
        if (!st || !cat || !firstNav) break;
        // Taken from the front of the stack, not the top, because on a later call other screens
        // may lie above the root.
        auto discover = std::dynamic_pointer_cast<DiscoverTableViewController>(firstNav->viewControllers().front());
        if (!discover) break;
        auto channels = discover->channelTable();
        // Stays set while the list is pushed and the station selected. No path leaves before it is
        // cleared below; an early break added in between would leave it on.
        core->setStart(true);
        channels->setCategory(cat);
        firstNav->pushViewController(channels, false);
        const auto& list = cat->stations();
        auto it = std::find(list.begin(), list.end(), st);
        core->setIsLastPage(false);
        // A station found at list.begin() + 3 is selected as index 3. If it is no longer in its
        // category, the channel list opens with nothing selected.
        if (it != list.end()) channels->stationSelectedInList(StationList::ofCategory(cat), int(it - list.begin()), false);
        core->setStart(false);
        break;
    }
    default:
        break;
    }
}

// ---- life cycle -------------------------------------------------------------------

void KalvetrinAppDelegate::applicationDidEnterBackground() {
    // existing() can return null; there is then nothing to save.
    if (auto core = AppCore::existing()) core->saveAndLeaveLastStation();
    std::weak_ptr<KalvetrinAppDelegate> weak = shared_from_this();
    // This handler and applicationWillEnterForeground both end the task and reset bgTask_.
    // Whichever runs first does the work, and the check for kInvalidBackgroundTask keeps the other
    // from ending it twice.
    bgTask_ = app().beginBackgroundTask([weak] {
        auto me = weak.lock();
        if (!me || me->bgTask_ == ui::kInvalidBackgroundTask) return;
        app().endBackgroundTask(me->bgTask_);
        me->bgTask_ = ui::kInvalidBackgroundTask;
    });
    app().beginReceivingRemoteControlEvents();
}

void KalvetrinAppDelegate::applicationWillEnterForeground() {
    if (bgTask_ != ui::kInvalidBackgroundTask) app().endBackgroundTask(bgTask_);
    bgTask_ = ui::kInvalidBackgroundTask;
    app().endReceivingRemoteControlEvents();
}

// The commands go to the shared listening screen whichever tab is showing; subtypes not listed are
// ignored.
void KalvetrinAppDelegate::remoteControlReceived(const ui::RemoteControlEvent& e) {
    if (e.type != 2) return;
    switch (e.subtype) {
    case ui::RemoteControlEvent::TogglePlayPause:
        ListenRadioViewController::instance()->pausePlayAction();
        break;
    case ui::RemoteControlEvent::NextTrack:
        ListenRadioViewController::instance()->nextTrackAction();
        break;
    case ui::RemoteControlEvent::PreviousTrack:
        ListenRadioViewController::instance()->previousTrackAction();
        break;
    default:
        break;
    }
}

void KalvetrinAppDelegate::applicationDidReceiveMemoryWarning() {
    // The view controllers are not told: every handler the screens have for
    // it does nothing (the listening screen and the channel list keep their
    // views), so only the logos go.
    auto core = AppCore::existing();
    if (!core) return;
    auto cats = core->categories();
    // Starts at 1, so the first category is not walked; a list with one entry or none frees
    // nothing.
    for (size_t i = 1; i < cats.size(); ++i)
        for (const auto& st : cats[i]->stations()) st->freeLogo();
}

void KalvetrinAppDelegate::applicationWillTerminate() {
    // Saving comes first, so the callback runs after the last station has been dealt with.
    if (auto core = AppCore::existing()) core->saveAndLeaveLastStation();
    if (willTerminate_) willTerminate_();
}

// ---- the core's view of the application ---------------------------------------------

void KalvetrinAppDelegate::setWindowBackground(std::shared_ptr<Image> image) {
    // An image that arrives before launch has made the window is dropped, not kept for later.
    if (window_) window_->setContents(image);
}

void KalvetrinAppDelegate::setNetworkActivityIndicatorVisible(bool visible) {
    app().setNetworkActivityIndicatorVisible(visible);
}

void KalvetrinAppDelegate::setKeyWindowTouchesEnabled(bool enabled) { app().setKeyWindowTouchesEnabled(enabled); }

}  // namespace kvn
