#pragma once
// The narrow interfaces through which the core and the engine reach the
// screens above them. The screens implement them and app/ registers them at
// start-up; tests plug in fakes. Every hook is called on the main loop unless
// its comment says otherwise; a hook that is not registered is skipped.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvn {

class Station;
class Image;

// The listening screen (one instance) as the core, the engine and the web
// screen use it.
class ListeningScreenHooks {
public:
    virtual ~ListeningScreenHooks() = default;
    virtual bool isPlayingNow() = 0;
    virtual void pausePlayAction() = 0;
    virtual std::shared_ptr<Station> station() = 0;
    virtual void setIsPlayingNow(bool playing) = 0;
    virtual void displayPlayPauseBttn() = 0;
    virtual void showNowPlayingString() = 0;
    // The dismissal of an engine error alert whose delegate is the listening
    // screen (marks playback stopped).
    virtual void alertDismissed(int tag, int buttonIndex) = 0;
};

// One alert: the cancel button (if any) has index 0,
// the other buttons follow. timeoutSeconds > 0 makes it the self-closing
// alert (countdown, dismissed with index 0 when it runs out).
struct AlertRequest {
    std::string title;
    std::string message;
    std::optional<std::string> cancelButton;
    std::vector<std::string> otherButtons;
    int tag = 0;
    double timeoutSeconds = 0;
    // Called once on the main loop when the alert is dismissed (button index).
    std::function<void(int buttonIndex)> onDismiss;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Main loop only. Shows the alert modally over everything.
    virtual void showAlert(const AlertRequest& alert) = 0;
};

// The application object and its key window, as far as the core needs them.
class AppShellHooks {
public:
    virtual ~AppShellHooks() = default;
    // The start-up's loadCompleted (after every categories load).
    virtual void loadCompleted() = 0;
    virtual void setWindowBackground(std::shared_ptr<Image> image) = 0;
    virtual void setNetworkActivityIndicatorVisible(bool visible) = 0;
    virtual void setKeyWindowTouchesEnabled(bool enabled) = 0;
};

namespace hooks {
// Registration (app/ at start-up, tests with fakes). Thread-safe.
void setListeningScreen(std::shared_ptr<ListeningScreenHooks> h);
void setAlertPresenter(std::shared_ptr<AlertPresenter> h);
void setAppShell(std::shared_ptr<AppShellHooks> h);
std::shared_ptr<ListeningScreenHooks> listeningScreen();
std::shared_ptr<AlertPresenter> alertPresenter();
std::shared_ptr<AppShellHooks> appShell();
// Shows the alert on the main loop (posts when called off it); with
// waitUntilShown, blocks until it was handed to the presenter.
void showAlert(AlertRequest alert, bool waitUntilShown = false);
}  // namespace hooks

}  // namespace kvn
