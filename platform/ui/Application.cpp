/*
 * Holds the application-wide state of the interface and passes redraws, touches and life-cycle
 * changes through it. Windows sit in one list sorted by level: drawing walks it from back to
 * front, hit testing from front to back. A touch runs from down to lift or cancel through one
 * shared tracking record, which starts with the touched view and may pass to whichever view in its
 * chain takes the drag. Changes mark the screen dirty, whole or by a growing rectangle, and the
 * dirty callback fires only on the step from clean to dirty.
 */
#include "platform/ui/Application.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "platform/foundation/Log.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Text.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Animator.h"

extern char** environ;

namespace kvn::ui {

namespace {
// A move must exceed this: (6, 8) is exactly 10 long and starts no drag, while (8, 8) is about
// 11.3 and can.
constexpr double kPanThreshold = 10;
// Measured from the last lift to the next touch down, not between two touch downs.
constexpr double kDoubleTapSeconds = 0.35;
double loopNow() { return RunLoop::main().clock().now(); }
}  // namespace

// The status bar's own state: a spinner timer while the network indicator shows.
class StatusBarState {
public:
    // Null or invalid while the spinner is stopped; startSpinner then makes a new timer.
    TimerRef spinTimer;
    // Made when the bar first shows and kept from then on; while the bar is hidden its callback
    // does nothing.
    TimerRef clockTimer;
    // Stays within 0 to 11; at 12 steps a second the spinner turns once a second.
    int spinPhase = 0;
};

// Views are held weakly, so one that dies during the touch is skipped instead of being kept alive.
struct Application::Tracking {
    std::weak_ptr<View> target;
    std::vector<std::weak_ptr<View>> draggers;  // the touched view and its ancestors, innermost first
    std::weak_ptr<View> panning;                // the view that took the drag
    Point start;
    Touch touch;
};

// The object is never destroyed, so the timers that capture this cannot outlive it.
Application& Application::shared() {
    static Application* a = new Application();
    return *a;
}

Application::Application() : statusState_(std::make_shared<StatusBarState>()) {}

void Application::reset() {
    windows_.clear();
    key_.reset();
    delegate_.reset();
    launched_ = background_ = remote_ = idleDisabled_ = false;
    // Hidden comes before switching the indicator off, so that call asks for no redraw; the flags
    // at the end mark the screen without firing the dirty callback.
    statusBarHidden_ = true;
    setNetworkActivityIndicatorVisible(false);
    tasks_.clear();
    firstResponder_ = nullptr;
    tracking_.reset();
    opener_ = nullptr;
    pasteboard_.clear();
    pbGet_ = nullptr;
    pbSet_ = nullptr;
    tapCount_ = 0;
    // On a clock that starts at 0, the first touch comes at least a second after this value and so
    // counts as a single tap.
    lastTapTime_ = -1;
    dirty_ = true;
    wholeDamaged_ = true;
}

void Application::setNeedsDisplay() {
    bool was = dirty_;
    dirty_ = true;
    wholeDamaged_ = true;
    // The flags are set before the wake and the callback, so a nested call finds the screen
    // already dirty and does not fire the callback again.
    Animator::shared().wake();
    if (!was && onDirty_) onDirty_();
}

void Application::setNeedsDisplayInRect(const Rect& r) {
    bool was = dirty_;
    if (!was) {
        // The first change on a clean screen starts a new rectangle. Later ones grow it to enclose
        // both: (0, 0, 10, 10) and (50, 50, 10, 10) give (0, 0, 60, 60). Once the whole screen is
        // marked, a smaller rectangle cannot narrow it.
        wholeDamaged_ = false;
        damage_ = r;
    } else if (!wholeDamaged_) {
        damage_ = damage_.unionWith(r);
    }
    dirty_ = true;
    Animator::shared().wake();
    if (!was && onDirty_) onDirty_();
}

// ---- life cycle ----

void Application::launch() {
    if (launched_) return;
    // Set before the delegate runs, so a launch call made from inside the delegate returns at
    // once.
    launched_ = true;
    if (delegate_) delegate_->applicationDidFinishLaunching();
    setNeedsDisplay();
}

void Application::enterBackground() {
    if (background_) return;
    background_ = true;
    if (delegate_) delegate_->applicationDidEnterBackground();
    NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (!background_) return;
    NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
    if (delegate_) delegate_->applicationWillEnterForeground();
    // Cleared only after the observers and the delegate have run, so they still see the background
    // state. It must be clear before the redraw request below, because the animator stays parked
    // while in the background.
    background_ = false;
    // If the stay in the background was shorter than one spinner tick, the old timer is still
    // valid and simply goes on.
    if (networkActivity_) startSpinner();
    setNeedsDisplay();
}

void Application::terminate() {
    if (delegate_) delegate_->applicationWillTerminate();
    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
}

void Application::receiveMemoryWarning() {
    if (delegate_) delegate_->applicationDidReceiveMemoryWarning();
    NotificationCenter::defaultCenter().post(kApplicationDidReceiveMemoryWarningNotification);
}

void Application::setReceivingRemoteControlEvents(bool on) {
    // The host hears only real changes, so repeated calls with the same value are harmless.
    if (on == remote_) return;
    remote_ = on;
    if (onRemote_) onRemote_(on);
}

bool Application::sendRemoteControlEvent(const RemoteControlEvent& e) {
    if (!remote_ || !delegate_) return false;
    delegate_->remoteControlReceived(e);
    return true;
}

void Application::setIdleTimerDisabled(bool d) { idleDisabled_ = d; }

BackgroundTaskId Application::beginBackgroundTask(std::function<void()>) {
    BackgroundTaskId id = nextTask_++;
    tasks_.push_back(id);
    return id;
}

void Application::endBackgroundTask(BackgroundTaskId id) {
    // An unknown or already ended id removes nothing. Ids go on counting up across a reset, so an
    // old one does not match a newer task.
    tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), id), tasks_.end());
}

// ---- URLs ----

bool Application::isOpenableURL(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) scheme += (char)std::tolower((unsigned char)url[i]);
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "mms") return false;
    // Control characters have no place in an address handed to another program.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return false;
    if (scheme != "mailto" && url.compare(colon, 3, "://") != 0) return false;
    return url.size() > colon + 3 || scheme == "mailto";
}

bool Application::openURL(const std::string& url) {
    if (!isOpenableURL(url)) {
        logLine("openURL refused: not an http, https, mailto or mms address");
        return false;
    }
    // A host's opener replaces the shell, but sees only addresses that passed the check above.
    if (opener_) return opener_(url);
    // A shell starts the opener in the background and ends at once, so no
    // thread of ours waits for a browser that may run longer than we do. The
    // address is the shell's first argument, never part of its script: it
    // cannot become a command.
    std::string prog = "sh";
    std::string opt = "-c";
    std::string script = "xdg-open \"$1\" >/dev/null 2>&1 </dev/null &";
    std::string name = "kalvetrin-open";
    // After -c and the script, the shell takes the next word as $0 and the one after it as $1, so
    // name must stay in front of the address.
    char* argv[] = {prog.data(), opt.data(), script.data(), name.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ);
    if (rc != 0) {
        logLine("openURL: xdg-open could not be started");
        return false;
    }
    // Waiting reaps the shell, which would otherwise stay behind as a zombie; a signal that
    // interrupts the wait only repeats it. True means the shell was started, not that xdg-open
    // succeeded.
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// ---- pasteboard ----

std::string Application::pasteboardString() const { return pbGet_ ? pbGet_() : pasteboard_; }

void Application::setPasteboardString(const std::string& s) {
    if (pbSet_)
        pbSet_(s);
    else
        pasteboard_ = s;
}

// Each direction falls back to the internal string on its own when its function is empty.
void Application::setPasteboardBackend(std::function<std::string()> get, std::function<void(const std::string&)> set) {
    pbGet_ = std::move(get);
    pbSet_ = std::move(set);
}

// ---- status bar ----

void Application::setStatusBarHidden(bool hidden, bool) {
    if (hidden == statusBarHidden_) return;
    statusBarHidden_ = hidden;
    // The spinner stops itself while the bar is hidden although the indicator stays on, so it has
    // to be restarted here.
    if (!hidden && networkActivity_) startSpinner();
    if (!hidden && !statusState_->clockTimer) {
        // The clock changes once a minute; redraw only then.
        statusState_->clockTimer = RunLoop::main().scheduleTimer(60.0, true, [this](Timer&) {
            if (!statusBarHidden_) setNeedsDisplay();
        });
    }
    setNeedsDisplay();
}

void Application::setNetworkActivityIndicatorVisible(bool v) {
    if (v == networkActivity_) return;
    networkActivity_ = v;
    auto st = statusState_;
    if (v) {
        startSpinner();
    } else if (st->spinTimer) {
        st->spinTimer->invalidate();
        st->spinTimer.reset();
    }
    if (!statusBarHidden_) setNeedsDisplay();
}

void Application::startSpinner() {
    auto st = statusState_;
    // Guards against two timers, which would advance the phase at double speed.
    if (st->spinTimer && st->spinTimer->isValid()) return;
    st->spinTimer = RunLoop::main().scheduleTimer(1.0 / 12, true, [this, st](Timer& t) {
        if (statusBarHidden_ || background_) {
            // Not seen: stop until the bar shows again (setStatusBarHidden, enterForeground).
            t.invalidate();
            st->spinTimer.reset();
            return;
        }
        st->spinPhase = (st->spinPhase + 1) % 12;
        setNeedsDisplay();
    });
}

void Application::renderStatusBar(gfx::Context& ctx) {
    if (statusBarHidden_) return;
    Rect r(0, 0, kScreenWidth, kStatusBarHeight);
    ctx.fillRectWithGradient(r, Color::rgb(34, 34, 38), Color::rgb(8, 8, 10));
    ctx.fillRect(Rect(0, kStatusBarHeight - 1, kScreenWidth, 1), Color::rgb(0, 0, 0));
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[8];
    // Five characters and the terminator fit the buffer.
    std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
    gfx::TextStyle st;
    st.font = gfx::Font::boldSystem(12);
    st.color = Color::rgb(230, 230, 230);
    st.alignment = gfx::TextAlignment::Center;
    gfx::text::draw(ctx, buf, r, st);
    // Signal bars at the left.
    for (int i = 0; i < 4; ++i) {
        // Heights are 4, 6.5, 9 and 11.5; subtracting each from 15 lines the bars up at the
        // bottom.
        double h = 4 + i * 2.5;
        ctx.fillRect(Rect(6 + i * 4, 15 - h, 3, h), Color::rgb(220, 220, 220));
    }
    if (networkActivity_) {
        // A small spinner after the bars.
        Point c{32, 10};
        for (int i = 0; i < 12; ++i) {
            double ang = (i / 12.0) * 2 * M_PI;
            // Adding 12 keeps the remainder from going negative. At phase 3, spoke 3 has age 0 and
            // alpha 0.25, and spoke 2 has age 11 and alpha 1, so the brightest spoke trails just
            // behind the phase.
            int age = (i - statusState_->spinPhase + 12) % 12;
            double alpha = 0.25 + 0.75 * (age / 11.0);
            ctx.beginPath();
            ctx.setLineWidth(1.5);
            ctx.moveTo({c.x + std::cos(ang) * 3, c.y + std::sin(ang) * 3});
            ctx.lineTo({c.x + std::cos(ang) * 6, c.y + std::sin(ang) * 6});
            ctx.setColor(Color::white(1, alpha));
            ctx.stroke();
        }
    }
    // Battery at the right.
    Rect bat(kScreenWidth - 30, 6, 22, 9);
    ctx.strokeRect(bat, Color::rgb(220, 220, 220), 1);
    ctx.fillRect(Rect(bat.maxX(), 8.5, 2, 4), Color::rgb(220, 220, 220));
    ctx.fillRect(bat.insetBy(2, 2), Color::rgb(220, 220, 220));
}

// ---- windows ----

void Application::registerWindow(const WindowRef& w, bool key) {
    // Registering a window again does not duplicate it, but the sort below still picks up a
    // changed level.
    auto it = std::find(windows_.begin(), windows_.end(), w);
    if (it == windows_.end()) windows_.push_back(w);
    // Stable by level: later windows of a level draw above earlier ones.
    std::stable_sort(windows_.begin(), windows_.end(),
                     [](const WindowRef& a, const WindowRef& b) { return a->windowLevel() < b->windowLevel(); });
    bool wasShown = w->shown_;
    w->shown_ = true;
    if (key) key_ = w;
    if (!wasShown) {
        for (auto& c : std::vector<ViewRef>(w->subviews())) (void)c;
        w->didMoveToWindow();
    }
    setNeedsDisplay();
}

void Application::unregisterWindow(Window* w) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [w](const WindowRef& x) { return x.get() == w; });
    if (it == windows_.end()) return;
    // The list may hold the last reference, and w is still used below.
    WindowRef keep = *it;
    windows_.erase(it);
    keep->shown_ = false;
    if (key_.lock().get() == w) {
        // The key role passes to the topmost remaining window below the status bar's level, or to
        // none.
        key_.reset();
        for (auto r = windows_.rbegin(); r != windows_.rend(); ++r)
            if ((*r)->windowLevel() < kWindowLevelStatusBar) {
                key_ = *r;
                break;
            }
    }
    // Later moves and the lift of this touch then find no tracking and are ignored.
    if (tracking_ && !tracking_->target.expired() && tracking_->target.lock()->isDescendantOf(w)) tracking_.reset();
    setNeedsDisplay();
}

std::vector<WindowRef> Application::windows() const { return windows_; }

void Application::setKeyWindowTouchesEnabled(bool enabled) {
    if (auto k = key_.lock()) k->setUserInteractionEnabled(enabled);
}

void Application::renderChanges(gfx::Context& ctx) {
    if (auto d = damage()) {
        // Edges are rounded outward so that partly covered units are redrawn in full: 10.3 to 20.2
        // becomes 10 to 21.
        const double x0 = std::floor(d->x()), y0 = std::floor(d->y());
        ctx.clipToRect(Rect(x0, y0, std::ceil(d->maxX()) - x0, std::ceil(d->maxY()) - y0));
    }
    render(ctx);
}

void Application::render(gfx::Context& ctx) {
    ctx.fillRect(Rect(0, 0, kScreenWidth, kScreenHeight), Color::black());
    bool statusDrawn = false;
    // A copy is walked, so drawing code may add or remove windows. The status bar goes in once,
    // before the first window at or above its level, or last when there is none.
    for (auto& w : std::vector<WindowRef>(windows_)) {
        if (!statusDrawn && w->windowLevel() >= kWindowLevelStatusBar) {
            renderStatusBar(ctx);
            statusDrawn = true;
        }
        w->render(ctx);
    }
    if (!statusDrawn) renderStatusBar(ctx);
    frames_++;
}

// ---- touches ----

View* Application::hitTestScreen(Point p) const {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        Window* w = it->get();
        if (w->isHidden() || !w->isUserInteractionEnabled()) {
            // A window that takes no touches still blocks those below when it is modal.
            if (w->windowLevel() >= kWindowLevelAlert && !w->isHidden() && w->frame().contains(p)) return nullptr;
            continue;
        }
        // Takes the point from screen to window coordinates: with the frame at (0, 20) and bounds
        // at the origin, (50, 100) becomes (50, 80).
        Point local{p.x - w->frame().x() + w->bounds().origin.x, p.y - w->frame().y() + w->bounds().origin.y};
        if (View* v = w->hitTest(local)) return v;
        if (w->windowLevel() >= kWindowLevelAlert && w->frame().contains(p)) return nullptr;
    }
    return nullptr;
}

void Application::sendTouch(TouchPhase phase, Point p) {
    double now = loopNow();
    if (phase == TouchPhase::Began) {
        cancelUnendedTouch();
        beginTouch(p, now);
        return;
    }
    if (!tracking_) return;
    // The copy also keeps the record alive when a handler or continueDrag resets tracking_.
    auto tr = tracking_;  // handlers may start a new tracking
    advanceTouch(*tr, phase, p, now);
    if (auto sc = tr->panning.lock()) {
        continueDrag(*sc, *tr, phase);
        return;
    }
    if (phase == TouchPhase::Moved) {
        if (!startDragIfMoved(*tr, p)) deliverMove(*tr);
        return;
    }
    endTouch(tr, phase, p, now);
}

// A touch that never ended (the host lost the button-up): cancel it first.
void Application::cancelUnendedTouch() {
    if (!tracking_) return;
    auto old = tracking_;
    // Cleared before the handlers run, so they do not find the old touch still active. A view that
    // had taken the drag gets panEnded with the Cancelled phase instead of touchesCancelled.
    tracking_.reset();
    old->touch.phase = TouchPhase::Cancelled;
    if (auto sc = old->panning.lock())
        sc->panEnded(old->touch);
    else if (auto t = old->target.lock())
        t->touchesCancelled(old->touch);
}

// The finger goes down: count the tap, start tracking and tell the touched view.
void Application::beginTouch(Point p, double now) {
    View* hit = hitTestScreen(p);
    countTap(p, now);
    // Made even when nothing was hit, so the lift still counts towards the next tap.
    tracking_ = std::make_shared<Tracking>();
    tracking_->start = p;
    tracking_->touch.phase = TouchPhase::Began;
    tracking_->touch.screenLocation = p;
    tracking_->touch.previousScreenLocation = p;
    tracking_->touch.startScreenLocation = p;
    tracking_->touch.tapCount = tapCount_;
    tracking_->touch.timestamp = now;
    if (!hit) return;
    ViewRef target = hit->shared_from_this();
    tracking_->target = target;
    tracking_->touch.view = target;
    bool stoppedScroller = false;
    // The walk does not end at the first scroller that stops, since nested ones may both be
    // moving. The touched view stays among the draggers, so a new drag can start even when its tap
    // is dropped.
    for (View* v = hit; v; v = v->superview()) {
        if (v->stopMotionForTouch()) stoppedScroller = true;
        tracking_->draggers.push_back(v->shared_from_this());
    }
    // A touch that stops a moving list does not also tap its row.
    if (stoppedScroller) tracking_->target.reset();
    if (auto t = tracking_->target.lock()) t->touchesBegan(tracking_->touch);
}

// A touch down near the last tap's end and soon after it counts on from it.
void Application::countTap(Point p, double now) {
    if (std::hypot(p.x - lastTapPoint_.x, p.y - lastTapPoint_.y) < 20 && now - lastTapTime_ < kDoubleTapSeconds)
        tapCount_++;
    else
        tapCount_ = 1;
}

void Application::advanceTouch(Tracking& tr, TouchPhase phase, Point p, double now) {
    // The old location must be saved before the new one overwrites it.
    tr.touch.previousScreenLocation = tr.touch.screenLocation;
    tr.touch.screenLocation = p;
    tr.touch.timestamp = now;
    tr.touch.phase = phase;
}

// The view that took the drag gets the rest of the touch; its end ends the tracking.
void Application::continueDrag(View& dragger, Tracking& tr, TouchPhase phase) {
    if (phase == TouchPhase::Moved)
        dragger.panMoved(tr.touch);
    else
        dragger.panEnded(tr.touch);
    // A drag ends here and not in endTouch, so its lift is not remembered as a tap.
    if (phase != TouchPhase::Moved) tracking_.reset();
}

// Once the finger has moved far enough, the touched view and then its
// ancestors are asked to take the drag; the first that does takes it, and
// the touched view's touch is cancelled. True when one took it.
bool Application::startDragIfMoved(Tracking& tr, Point p) {
    Point delta{p.x - tr.start.x, p.y - tr.start.y};
    if (std::hypot(delta.x, delta.y) <= kPanThreshold) return false;
    for (auto& w : tr.draggers) {
        auto sc = w.lock();
        // A refusal is not final: while no view has taken the drag, each further move beyond the
        // threshold asks again.
        if (!sc || !sc->isVisibleOnScreen() || !sc->shouldBeginPan(tr.touch, delta)) continue;
        if (auto t = tr.target.lock()) {
            // The phase is changed on a copy, so panBegan below still receives the touch as a
            // move.
            Touch c = tr.touch;
            c.phase = TouchPhase::Cancelled;
            t->touchesCancelled(c);
        }
        // Without this the cancelled view would later also receive moves and the lift.
        tr.target.reset();
        tr.panning = sc;
        sc->panBegan(tr.touch);
        return true;
    }
    return false;
}

void Application::deliverMove(Tracking& tr) {
    if (auto t = tr.target.lock()) t->touchesMoved(tr.touch);
}

// The finger lifts (or the host cancels): tell the touched view; a lift is
// remembered for counting the next tap.
void Application::endTouch(const std::shared_ptr<Tracking>& tr, TouchPhase phase, Point p, double now) {
    if (auto t = tr->target.lock()) {
        if (phase == TouchPhase::Ended)
            t->touchesEnded(tr->touch);
        else
            t->touchesCancelled(tr->touch);
    }
    if (phase == TouchPhase::Ended) {
        lastTapTime_ = now;
        lastTapPoint_ = p;
    }
    // A handler may have begun a new touch; comparing the records leaves that one in place.
    if (tracking_ == tr) tracking_.reset();
}

void Application::scrollWheel(Point p, double lines) {
    // A view that returns false passes the wheel on to its parent, so an outer list can scroll
    // when an inner one declines.
    for (View* v = hitTestScreen(p); v; v = v->superview())
        if (v->scrollByWheel(lines)) return;
}

void Application::insertText(const std::string& utf8) {
    if (firstResponder_) firstResponder_->insertText(utf8);
}

void Application::keyPressed(Key k) {
    if (firstResponder_) firstResponder_->keyPressed(k);
}

}  // namespace kvn::ui
