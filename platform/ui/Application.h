#pragma once
// The application object: life cycle, windows and the key window, touch
// routing, the status bar, remote-control events, background tasks, opening
// URLs, the pasteboard and memory warnings. One instance (shared()); main
// loop only. Hosts (window or headless) feed it input and render it.
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Context.h"
#include "platform/ui/Types.h"
#include "platform/ui/Window.h"

namespace kvn::ui {

// Notifications posted on the default center (no object).
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

// A remote-control event: type 2 is remote control; subtypes as the phone's.
struct RemoteControlEvent {
    enum Subtype { Play = 100, Pause = 101, Stop = 102, TogglePlayPause = 103, NextTrack = 104, PreviousTrack = 105 };
    int type = 2;
    int subtype = TogglePlayPause;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationWillTerminate() {}
    virtual void applicationDidReceiveMemoryWarning() {}
    // Called only while the application receives remote-control events.
    virtual void remoteControlReceived(const RemoteControlEvent&) {}
};

// Keys the hosts send to the focused text input.
enum class Key { Backspace, Delete, Return, Left, Right, Home, End, Escape, Tab, Paste, Copy };

// What a focused text field implements (TextField).
class TextInput {
public:
    virtual ~TextInput() = default;
    virtual void insertText(const std::string& utf8) = 0;
    virtual void keyPressed(Key k) = 0;
    // Another field takes the focus (or the window goes): give it up.
    virtual bool resignFirstResponder() = 0;
};

using BackgroundTaskId = uint64_t;
constexpr BackgroundTaskId kInvalidBackgroundTask = 0;

class Application {
public:
    static Application& shared();

    void setDelegate(std::shared_ptr<ApplicationDelegate> d) { delegate_ = std::move(d); }
    ApplicationDelegate* delegate() const { return delegate_.get(); }

    // Life cycle (hosts call these).
    void launch();
    void enterBackground();
    void enterForeground();
    void terminate();
    bool isInBackground() const { return background_; }
    bool isLaunched() const { return launched_; }
    // A memory warning (the desktop's low-memory warning, on the main loop): the
    // delegate, then the notification.
    void receiveMemoryWarning();

    // Remote control: events reach the delegate only between begin and end.
    void beginReceivingRemoteControlEvents() { setReceivingRemoteControlEvents(true); }
    void endReceivingRemoteControlEvents() { setReceivingRemoteControlEvents(false); }
    bool isReceivingRemoteControlEvents() const { return remote_; }
    // True when delivered.
    bool sendRemoteControlEvent(const RemoteControlEvent& e);
    // Called on the main loop whenever receiving starts (true) or ends
    // (false): the desktop's remote-control source offers the player only
    // then. Its owner clears it before it goes.
    void setRemoteControlHandler(std::function<void(bool receiving)> h) { onRemote_ = std::move(h); }

    // The idle timer (a desktop does not lock while we play): kept as a flag
    // the window host passes to the screen saver.
    void setIdleTimerDisabled(bool d);
    bool isIdleTimerDisabled() const { return idleDisabled_; }

    // Background tasks: a desktop application keeps running, so a task only
    // records that work is in progress; expiry handlers are never needed.
    BackgroundTaskId beginBackgroundTask(std::function<void()> expirationHandler = {});
    void endBackgroundTask(BackgroundTaskId id);
    size_t backgroundTaskCount() const { return tasks_.size(); }
    bool isMultitaskingSupported() const { return true; }

    // Opens http, https, mailto and mms addresses with the desktop's handler
    // (xdg-open, started with an argument vector). Anything else is refused.
    bool openURL(const std::string& url);
    static bool isOpenableURL(const std::string& url);
    // Tests replace the opener; it receives only openable addresses.
    void setURLOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }

    // Status bar: our own 20-point band over the top of the screen.
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden, bool animated = false);
    bool isNetworkActivityIndicatorVisible() const { return networkActivity_; }
    void setNetworkActivityIndicatorVisible(bool v);
    Rect statusBarFrame() const { return statusBarHidden_ ? Rect() : Rect(0, 0, kScreenWidth, kStatusBarHeight); }
    // The frame below the status bar.
    Rect applicationFrame() const { return Rect(0, kStatusBarHeight, kScreenWidth, kScreenHeight - kStatusBarHeight); }

    // Windows.
    Window* keyWindow() const { return key_.lock().get(); }
    std::vector<WindowRef> windows() const;  // in drawing order
    // The key window's touch switch.
    void setKeyWindowTouchesEnabled(bool enabled);

    // Rendering: hosts draw when needsDisplay() is true (or a visible
    // animation runs) and then clear it.
    bool needsDisplay() const { return dirty_; }
    void setNeedsDisplay();
    // Only this part of the screen changed (an animation step): a host that
    // keeps its last frame may redraw just that part.
    void setNeedsDisplayInRect(const Rect& screenRect);
    // The part of the screen to redraw; none when the whole screen must be.
    std::optional<Rect> damage() const { return wholeDamaged_ ? std::nullopt : std::optional<Rect>(damage_); }
    void clearNeedsDisplay() { dirty_ = false; wholeDamaged_ = true; }
    // Called when the screen becomes dirty (the window host wakes its wait).
    void setDirtyHandler(std::function<void()> h) { onDirty_ = std::move(h); }
    // Renders every shown window and the status bar into a 320x480 context.
    void render(gfx::Context& ctx);
    // Renders into a context that holds the last frame: only the damaged
    // part when that is known, else everything.
    void renderChanges(gfx::Context& ctx);
    int frameCount() const { return frames_; }

    // Input from hosts, in screen points.
    void sendTouch(TouchPhase phase, Point screen);
    // A mouse wheel over a vertical list scrolls it (lines: positive = up).
    void scrollWheel(Point screen, double lines);
    // Text input goes to the first responder (a focused text field).
    void setFirstResponder(TextInput* t) { firstResponder_ = t; }
    TextInput* firstResponder() const { return firstResponder_; }
    void insertText(const std::string& utf8);
    void keyPressed(Key k);

    // Pasteboard (plain text). The window host connects it to the desktop
    // clipboard; headless it is kept in memory.
    std::string pasteboardString() const;
    void setPasteboardString(const std::string& s);
    void setPasteboardBackend(std::function<std::string()> get, std::function<void(const std::string&)> set);

    // Forgets windows, responders, flags (a fresh application). The shutdown
    // calls it to let go of the windows, and the screens they hold, before
    // the core goes; tests call it between cases. The application is made
    // once per process on first use, so no constructor argument or hook can
    // do this instead.
    void reset();

private:
    friend class Window;
    Application();
    void setReceivingRemoteControlEvents(bool on);
    void registerWindow(const WindowRef& w, bool key);
    void unregisterWindow(Window* w);
    void renderStatusBar(gfx::Context& ctx);
    void startSpinner();
    View* hitTestScreen(Point p) const;
    struct Tracking;
    // The steps of sendTouch.
    void cancelUnendedTouch();
    void beginTouch(Point p, double now);
    void countTap(Point p, double now);
    void advanceTouch(Tracking& tr, TouchPhase phase, Point p, double now);
    void continueDrag(View& dragger, Tracking& tr, TouchPhase phase);
    bool startDragIfMoved(Tracking& tr, Point p);
    void deliverMove(Tracking& tr);
    void endTouch(const std::shared_ptr<Tracking>& tr, TouchPhase phase, Point p, double now);

    std::shared_ptr<ApplicationDelegate> delegate_;
    std::vector<WindowRef> windows_;
    std::weak_ptr<Window> key_;
    bool launched_ = false, background_ = false, remote_ = false, idleDisabled_ = false;
    bool statusBarHidden_ = true, networkActivity_ = false;  // hidden at launch
    bool dirty_ = true;
    bool wholeDamaged_ = true;   // while dirty_: the whole screen, not just damage_
    Rect damage_;
    int frames_ = 0;
    std::function<void()> onDirty_;
    std::function<void(bool)> onRemote_;
    std::function<bool(const std::string&)> opener_;
    std::vector<BackgroundTaskId> tasks_;
    BackgroundTaskId nextTask_ = 1;
    TextInput* firstResponder_ = nullptr;  // the field clears it when it resigns or dies
    std::string pasteboard_;
    std::function<std::string()> pbGet_;
    std::function<void(const std::string&)> pbSet_;

    std::shared_ptr<Tracking> tracking_;
    double lastTapTime_ = -1;
    Point lastTapPoint_;
    int tapCount_ = 0;
    std::shared_ptr<class StatusBarState> statusState_;
};

}  // namespace kvn::ui
