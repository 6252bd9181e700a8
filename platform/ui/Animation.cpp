#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"

namespace kvn::ui {

namespace {

struct Group {
    std::string name;
    Animation::DidStop didStop;
    int pending = 0;
    bool finished = true;
    bool committed = false;
    bool fired = false;
};

struct BlockSettings {
    std::string name;
    double duration = 0.2;
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    std::shared_ptr<Group> group;
};

struct Anim {
    std::weak_ptr<View> view;
    View* raw = nullptr;
    AnimProp prop = AnimProp::Frame;
    Rect fromR, toR;
    double fromD = 0, toD = 0;
    Point fromP, toP;
    double start = 0, duration = 0;
    AnimationCurve curve = AnimationCurve::Linear;
    bool repeat = false;
    std::shared_ptr<Group> group;
};

double now() { return RunLoop::main().clock().now(); }

double ease(AnimationCurve c, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (c) {
        case AnimationCurve::Linear: return t;
        case AnimationCurve::EaseIn: return t * t;
        case AnimationCurve::EaseOut: return 1 - (1 - t) * (1 - t);
        case AnimationCurve::EaseInOut: return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
    }
    return t;
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

std::vector<BlockSettings>& blocks() {
    static std::vector<BlockSettings> b;
    return b;
}
int& suppressDepth() {
    static int d = 0;
    return d;
}

void fireGroup(const std::shared_ptr<Group>& g, bool deferred) {
    if (g->fired || !g->committed || g->pending > 0) return;
    g->fired = true;
    if (!g->didStop) return;
    auto cb = g->didStop;
    std::string name = g->name;
    bool finished = g->finished;
    if (deferred)
        RunLoop::main().post([cb, name, finished] { cb(name, finished); });
    else
        cb(name, finished);
}

// Repaints what a change of a view's presentation touched: where it was and
// where it is now, or the whole screen when either is not known (a view
// that just left the screen still leaves its pixels in a kept frame).
void repaintChange(View* v, bool wasVisible, const std::optional<Rect>& before) {
    if (!wasVisible && !v->isVisibleOnScreen()) return;
    const std::optional<Rect> after = v->paintedScreenArea();
    if (before && after)
        Application::shared().setNeedsDisplayInRect(before->unionWith(*after));
    else
        Application::shared().setNeedsDisplay();
}

// In the background nothing on the screen is seen, however visible its views.
bool inBackground() { return Application::shared().isInBackground(); }

}  // namespace

struct Animator::Impl {
    std::vector<Anim> anims;
    TimerRef timer;      // 60 Hz while something visible animates in the foreground
    TimerRef parkTimer;  // while parked: the next end of a finite animation
    bool parked = false;
    bool parkedInBackground = false;  // parked because the application was in the background
    std::vector<std::function<bool()>> hooks;

    // A new animation ticks at once in the foreground; in the background it
    // only parks (a finite one still ends, and reports, on time).
    void start() {
        if (inBackground())
            park();
        else
            ensureTimer();
    }

    void ensureTimer() {
        parked = false;
        parkedInBackground = false;
        if (parkTimer) {
            parkTimer->invalidate();
            parkTimer.reset();
        }
        if (timer && timer->isValid()) return;
        timer = RunLoop::main().scheduleTimer(1.0 / 60.0, true, [](Timer&) { Animator::shared().tick(); });
    }

    // Nothing that animates can be seen (invisible views, or the application
    // in the background): stop ticking (an idle or minimised window uses no
    // CPU) but still end finite animations on time. Positions are computed
    // from the clock, so a parked animation that resumes shows where the
    // clock says it is.
    void park() {
        if (timer) {
            timer->invalidate();
            timer.reset();
        }
        parked = true;
        parkedInBackground = inBackground();
        double next = -1;
        for (auto& a : anims)
            if (!a.repeat) {
                double end = a.start + a.duration;
                if (next < 0 || end < next) next = end;
            }
        if (parkTimer) parkTimer->invalidate();
        parkTimer.reset();
        if (next >= 0)
            parkTimer = RunLoop::main().scheduleTimer(std::max(0.0, next - now()), false, [](Timer&) { Animator::shared().tick(); });
    }

    void applyPresentation(Anim& a, double p) {
        View* v = a.raw;
        switch (a.prop) {
            case AnimProp::Frame: {
                Rect r(lerp(a.fromR.x(), a.toR.x(), p), lerp(a.fromR.y(), a.toR.y(), p),
                       lerp(a.fromR.width(), a.toR.width(), p), lerp(a.fromR.height(), a.toR.height(), p));
                v->setPresentationFrame(r);
                break;
            }
            case AnimProp::Alpha: v->setPresentationAlpha(lerp(a.fromD, a.toD, p)); break;
            case AnimProp::Scale: v->setPresentationScale(lerp(a.fromD, a.toD, p)); break;
            case AnimProp::Position:
                v->setPresentationCenter(Point{lerp(a.fromP.x, a.toP.x, p), lerp(a.fromP.y, a.toP.y, p)});
                break;
            case AnimProp::Flip: v->setFlip(nullptr, p); break;
        }
    }

    void clearPresentation(Anim& a) {
        View* v = a.raw;
        switch (a.prop) {
            case AnimProp::Frame: v->setPresentationFrame(std::nullopt); break;
            case AnimProp::Alpha: v->setPresentationAlpha(std::nullopt); break;
            case AnimProp::Scale: v->setPresentationScale(std::nullopt); break;
            case AnimProp::Position: v->setPresentationCenter(std::nullopt); break;
            case AnimProp::Flip: v->setFlip(nullptr, std::nullopt); break;
        }
    }

    // Ends the animation at index i (finished or interrupted).
    void end(size_t i, bool finished, bool deferred) {
        Anim a = anims[i];
        anims.erase(anims.begin() + (long)i);
        if (!a.view.expired()) {
            const bool visible = a.raw->isVisibleOnScreen();
            const std::optional<Rect> before = a.raw->paintedScreenArea();
            clearPresentation(a);
            repaintChange(a.raw, visible, before);
        }
        if (a.group) {
            if (!finished) a.group->finished = false;
            a.group->pending--;
            fireGroup(a.group, deferred);
        }
    }

    // Removes an animation of the property; returns the value on screen.
    int find(const View* v, AnimProp p) const {
        for (size_t i = 0; i < anims.size(); ++i)
            if (anims[i].raw == v && anims[i].prop == p && !anims[i].view.expired()) return (int)i;
        return -1;
    }

    bool add(View* v, Anim a) {
        auto& bs = blocks();
        if (bs.empty() || suppressDepth() > 0 || bs.back().duration <= 0) return false;
        const BlockSettings& b = bs.back();
        a.view = v->weak_from_this();
        if (a.view.expired()) return false;  // a view not owned by a shared_ptr cannot animate
        a.raw = v;
        a.start = now() + b.delay;
        a.duration = b.duration;
        a.curve = b.curve;
        a.group = b.group;
        a.group->pending++;
        anims.push_back(a);
        applyPresentation(anims.back(), 0);
        start();
        return true;
    }

    void replace(View* v, AnimProp p, Anim a, bool animate) {
        int i = find(v, p);
        if (i >= 0) end((size_t)i, false, true);
        if (animate && add(v, a)) return;
    }
};

Animator& Animator::shared() {
    static Animator* a = new Animator();
    return *a;
}

Animator::Animator() : d_(std::make_unique<Impl>()) {}

void Animator::frameChanged(View* v, const Rect& from, const Rect& to) {
    Anim a;
    a.prop = AnimProp::Frame;
    int i = d_->find(v, AnimProp::Frame);
    a.fromR = i >= 0 ? v->presentationFrame() : from;
    a.toR = to;
    d_->replace(v, AnimProp::Frame, a, true);
}

void Animator::alphaChanged(View* v, double from, double to) {
    Anim a;
    a.prop = AnimProp::Alpha;
    int i = d_->find(v, AnimProp::Alpha);
    a.fromD = i >= 0 ? v->presentationAlpha() : from;
    a.toD = to;
    d_->replace(v, AnimProp::Alpha, a, true);
}

void Animator::scaleChanged(View* v, double from, double to) {
    Anim a;
    a.prop = AnimProp::Scale;
    int i = d_->find(v, AnimProp::Scale);
    a.fromD = i >= 0 ? v->presentationScale() : from;
    a.toD = to;
    d_->replace(v, AnimProp::Scale, a, true);
}

void Animator::addRepeatingPosition(View* v, Point from, Point to, double duration) {
    int i = d_->find(v, AnimProp::Position);
    if (i >= 0) d_->end((size_t)i, false, true);
    Anim a;
    a.view = v->weak_from_this();
    if (a.view.expired() || duration <= 0) return;
    a.raw = v;
    a.prop = AnimProp::Position;
    a.fromP = from;
    a.toP = to;
    a.start = now();
    a.duration = duration;
    a.curve = AnimationCurve::Linear;
    a.repeat = true;
    d_->anims.push_back(a);
    d_->applyPresentation(d_->anims.back(), 0);
    d_->start();
}

void Animator::addFlip(View* v, ImageRef snapshot, double duration) {
    int i = d_->find(v, AnimProp::Flip);
    if (i >= 0) d_->end((size_t)i, false, true);
    v->setFlip(std::move(snapshot), 0.0);
    Anim a;
    a.prop = AnimProp::Flip;
    auto& bs = blocks();
    Animation::begin("flip");
    Animation::setDuration(duration);
    Animation::setCurve(AnimationCurve::EaseInOut);
    bs.back().group = bs.back().group ? bs.back().group : std::make_shared<Group>();
    (void)bs;
    // The caller's completion is attached by Animation::flipFromRight.
    d_->add(v, a);
}

void Animator::removeAll(View* v, bool deep) {
    for (size_t i = 0; i < d_->anims.size();) {
        View* w = d_->anims[i].raw;
        bool match = !d_->anims[i].view.expired() && (w == v || (deep && w->isDescendantOf(v)));
        if (match)
            d_->end(i, false, true);
        else
            ++i;
    }
}

bool Animator::hasAnimation(const View* v, AnimProp p) const { return d_->find(v, p) >= 0; }

bool Animator::anyRunning() const { return !d_->anims.empty(); }

bool Animator::anyVisibleRunning() const {
    for (auto& a : d_->anims)
        if (!a.view.expired() && a.raw->isVisibleOnScreen()) return true;
    return false;
}

void Animator::tick() {
    double t = now();
    // Finish in order of start; callbacks may add or remove animations.
    for (size_t i = 0; i < d_->anims.size();) {
        Anim& a = d_->anims[i];
        if (a.view.expired()) {
            d_->end(i, false, true);
            continue;
        }
        double p = a.duration > 0 ? (t - a.start) / a.duration : 1.0;
        if (a.repeat) p = p - std::floor(p);
        // Ends by time, with a microsecond of slack: the parked end timer is
        // scheduled for start + duration, and rounding must not leave p just
        // below 1 (the timer would re-arm at the same instant for ever).
        if (!a.repeat && (p >= 1.0 || t >= a.start + a.duration - 1e-6)) {
            d_->end(i, true, false);
            continue;
        }
        const bool visibleBefore = a.raw->isVisibleOnScreen();
        const std::optional<Rect> areaBefore = a.raw->paintedScreenArea();
        if (p < 0) p = 0;
        d_->applyPresentation(a, ease(a.curve, p));
        repaintChange(a.raw, visibleBefore, areaBefore);
        ++i;
    }
    if (d_->anims.empty()) {
        if (d_->timer) d_->timer->invalidate();
        if (d_->parkTimer) d_->parkTimer->invalidate();
        d_->timer.reset();
        d_->parkTimer.reset();
        d_->parked = false;
        return;
    }
    if (inBackground() || !anyVisibleRunning())
        d_->park();
    else if (d_->parked)
        d_->ensureTimer();
}

void Animator::wake() {
    // In the background every change still marks the screen (it is drawn
    // whole at the return); ticking would be seen by nobody.
    if (d_->parked && !d_->anims.empty() && !inBackground()) {
        // Back from the background: one step now, before the frame the
        // return draws, so that frame already shows the clock's positions.
        if (d_->parkedInBackground) RunLoop::main().post([] { Animator::shared().tick(); });
        d_->ensureTimer();
    }
    // Hooks wait for the foreground too: nothing can be seen before it.
    if (d_->hooks.empty() || inBackground()) return;
    auto hooks = std::move(d_->hooks);
    d_->hooks.clear();
    for (auto& h : hooks)
        if (h()) d_->hooks.push_back(std::move(h));
}

void Animator::addWakeHook(std::function<bool()> hook) { d_->hooks.push_back(std::move(hook)); }

// ---- Animation ----

void Animation::begin(const std::string& name) {
    BlockSettings b;
    b.name = name;
    b.group = std::make_shared<Group>();
    b.group->name = name;
    blocks().push_back(b);
}

void Animation::setDuration(double s) {
    if (!blocks().empty()) blocks().back().duration = s;
}
void Animation::setDelay(double s) {
    if (!blocks().empty()) blocks().back().delay = s;
}
void Animation::setCurve(AnimationCurve c) {
    if (!blocks().empty()) blocks().back().curve = c;
}
void Animation::setDidStop(DidStop cb) {
    if (!blocks().empty()) blocks().back().group->didStop = std::move(cb);
}

void Animation::commit() {
    if (blocks().empty()) return;
    auto g = blocks().back().group;
    blocks().pop_back();
    g->committed = true;
    // A block that animated nothing still reports, on the next loop turn.
    fireGroup(g, true);
}

bool Animation::inBlock() { return !blocks().empty() && suppressDepth() == 0; }

void Animation::animate(double duration, const std::function<void()>& changes, std::function<void(bool)> completion,
                        double delay, AnimationCurve curve) {
    begin();
    setDuration(duration);
    setDelay(delay);
    setCurve(curve);
    if (completion) setDidStop([completion](const std::string&, bool f) { completion(f); });
    if (changes) changes();
    commit();
}

void Animation::withoutAnimation(const std::function<void()>& changes) {
    suppressDepth()++;
    changes();
    suppressDepth()--;
}

void Animation::flipFromRight(View* view, double duration, const std::function<void()>& changes,
                              std::function<void(bool)> completion) {
    if (!view) return;
    Rect b = view->bounds();
    ImageRef snap = gfx::drawImageOfSize((int)std::ceil(b.width()), (int)std::ceil(b.height()), [&](gfx::Context& ctx) {
        ctx.translate(-view->frame().x(), -view->frame().y());
        view->render(ctx);
    });
    withoutAnimation(changes);
    Animator::shared().addFlip(view, snap, duration);
    if (completion) setDidStop([completion](const std::string&, bool f) { completion(f); });
    commit();
    view->setNeedsDisplay();
}

bool Animation::anyRunning() { return Animator::shared().anyRunning(); }
bool Animation::anyVisibleRunning() { return Animator::shared().anyVisibleRunning(); }

}  // namespace kvn::ui
