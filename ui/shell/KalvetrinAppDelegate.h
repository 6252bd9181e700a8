#pragma once
// The application object's delegate: the launch (splash, cellular check,
// categories load, update and connection alerts, the offline recordings
// mode, the interface with its four tabs and the start option) and the life
// cycle (background, foreground, remote control, memory warning,
// termination). Main loop only, except the categories load, which runs on a
// thread of its own and comes back through loadCompleted on the main loop.
#include <atomic>
#include <functional>
#include <memory>

#include "core/UiHooks.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "ui/listen/ListenScreenShell.h"

namespace kvn {

class StationWindow;
class CustomWindow;

enum LaunchAlert : int {
    LaunchAlertConnectionError = 0,
    LaunchAlertUpdate = 1,
    LaunchAlertCellularNotAllowed = 2,
};

class KalvetrinAppDelegate : public ui::ApplicationDelegate,
                             public AppShellHooks,
                             public ListenScreenShell,
                             public ui::AlertViewDelegate,
                             public std::enable_shared_from_this<KalvetrinAppDelegate> {
public:
    KalvetrinAppDelegate();
    ~KalvetrinAppDelegate() override;

    // ---- life cycle --------------------------------------------------------
    void applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationWillTerminate() override;
    void applicationDidReceiveMemoryWarning() override;
    void remoteControlReceived(const ui::RemoteControlEvent& e) override;
    bool canBecomeFirstResponder() const { return true; }

    // ---- launch steps --------------------------------------------------------
    void showSplash() override;
    void checkAllowedConnection();
    void startConnnection();
    void loadCompleted() override;
    void checkLoad();
    void loadAppInterface();
    void initTabs();
    // alertView:didDismissWithButtonIndex: of the three launch alerts.
    void alertViewDidDismiss(ui::AlertView* alert, int buttonIndex) override;
    void alertView(int tag, int didDismissWithButtonIndex);

    // ---- the core's view of the application ----------------------------------
    void setWindowBackground(std::shared_ptr<Image> image) override;
    void setNetworkActivityIndicatorVisible(bool visible) override;
    void setKeyWindowTouchesEnabled(bool enabled) override;

    // ---- the listening screen's view of the application ---------------------
    ui::Window* applicationWindow() override { return window_.get(); }
    ui::TabBarController* tabs() override { return tabBarController_.get(); }

    // ---- accessors ----------------------------------------------------------------
    const ui::WindowRef& window() const { return window_; }
    void setWindow(ui::WindowRef w) { window_ = std::move(w); }
    const ui::TabBarControllerRef& tabBarController() const { return tabBarController_; }
    void setTabBarController(ui::TabBarControllerRef t) { tabBarController_ = std::move(t); }
    int alertOnTop() const { return alertOnTop_; }
    void setAlertOnTop(int a) { alertOnTop_ = a; }
    const std::shared_ptr<CustomWindow>& customWindow() const { return customWindow_; }
    const std::shared_ptr<StationWindow>& infoWindow() const { return infoWindow_; }
    const ui::ImageViewRef& splashView() const { return splashView_; }
    ui::BackgroundTaskId bgTask() const { return bgTask_; }

    // How the process ends for the critical update's exit button (status 0).
    // Tests replace it; the default ends the process at once.
    void setExitHandler(std::function<void(int)> h) { exitHandler_ = std::move(h); }
    // Categories loads that have come back (loadCompleted runs), for tests and
    // the start-up benchmark.
    int loadsCompleted() const { return loadsCompleted_; }
    // Called once the tab bar is on screen (the start-up benchmark's mark).
    void setInterfaceLoadedHandler(std::function<void()> h) { interfaceLoaded_ = std::move(h); }
    // Run by applicationWillTerminate after the settings are saved: what the
    // application finishes before the process ends (app/ sets it: the
    // recordings).
    void setWillTerminateHandler(std::function<void()> h) { willTerminate_ = std::move(h); }

private:
    void showLaunchAlert(LaunchAlert tag, const std::string& messageKey, const std::string& button0Key,
                         const std::optional<std::string>& button1Key);

    ui::WindowRef window_;
    std::shared_ptr<CustomWindow> customWindow_;
    ui::TabBarControllerRef tabBarController_;
    std::shared_ptr<StationWindow> infoWindow_;
    ui::ImageViewRef splashView_;
    int alertOnTop_ = -1;
    ui::BackgroundTaskId bgTask_ = ui::kInvalidBackgroundTask;

    // Whether the update alert on screen carries the update button (an
    // optional update without an address offers only to continue).
    bool updateAlertHasUpdateButton_ = true;
    std::function<void(int)> exitHandler_;
    std::function<void()> interfaceLoaded_;
    std::function<void()> willTerminate_;
    int loadsCompleted_ = 0;
};

}  // namespace kvn
