/*
 * Keeps a tree of views and carries geometry, touches and drawing through it. Parents own their
 * subviews by shared pointer, while superview_ is a plain pointer kept in step by insertSubview,
 * detachChild and the destructor. Setters store the final value at once and report to Animator
 * when a change animates; the pres values hold what is shown meanwhile, and render reads those.
 * Changes end in invalidate, which asks Application for a redraw if the view can be seen. Layout
 * is deferred until render or hitTest calls layoutIfNeeded.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Animation.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace kvn::ui {

// Without a view the screen position is returned as it is.
Point Touch::locationIn(const View* v) const { return v ? v->convertFromScreen(screenLocation) : screenLocation; }
Point Touch::previousLocationIn(const View* v) const {
    return v ? v->convertFromScreen(previousScreenLocation) : previousScreenLocation;
}

View::View(const Rect& frame) : frame_(frame) {}

View::~View() {
    // A subview held elsewhere can outlive its parent and must not keep a dangling pointer to it.
    for (auto& c : subviews_) c->superview_ = nullptr;
}

// ---- geometry ----

void View::setFrame(const Rect& f) {
    if (f == frame_) return;
    // Asked both before and after the change, because invalidate checks visibility at the current
    // place: a view moving off screen is seen only by the first call, one moving in only by the
    // second.
    invalidate();
    Rect old = frame_;
    frame_ = f;
    if (Animation::inBlock())
        Animator::shared().frameChanged(this, old, f);
    else if (presFrame_)
        Animator::shared().frameChanged(this, old, f);  // interrupts a running one
    if (old.size != f.size) {
        double dh = f.height() - old.height(), dw = f.width() - old.width();
        for (auto& c : subviews_) {
            // Flexible subviews take the whole difference: a parent going from 100 to 140 high
            // adds 40 to each one's height. Going through setFrame passes the change on to their
            // own subviews and lets it animate too.
            if (!c->flexHeight_ && !c->flexWidth_) continue;
            Rect cf = c->frame_;
            if (c->flexHeight_) cf.size.height += dh;
            if (c->flexWidth_) cf.size.width += dw;
            c->setFrame(cf);
        }
        setNeedsLayout();
    }
    invalidate();
}

void View::setBoundsOrigin(Point p) {
    if (p == boundsOrigin_) return;
    // Moving the origin scrolls the content: subviews keep their frames, and no layout is
    // requested.
    boundsOrigin_ = p;
    invalidate();
}

void View::setCenter(Point c) {
    Rect f = frame_;
    f.origin = {c.x - f.width() / 2, c.y - f.height() / 2};
    setFrame(f);
}

void View::setScale(double s) {
    if (s == scale_) return;
    invalidate();
    double old = scale_;
    scale_ = s;
    if (Animation::inBlock() || presScale_) Animator::shared().scaleChanged(this, old, s);
    invalidate();
}

// ---- tree ----

void View::addSubview(const ViewRef& v) { insertSubview(v, subviews_.size()); }

void View::insertSubview(const ViewRef& v, size_t index) {
    if (!v || v.get() == this) return;
    ViewRef keep = v;
    // Read before the move, so that the window callbacks below run only when the window really
    // changes.
    Window* oldWindow = v->window();
    if (v->superview_ == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), v);
        size_t cur = (size_t)(it - subviews_.begin());
        subviews_.erase(it);
        // Taking the view out shifts later siblings down by one. With A, B, C, moving A to index 2
        // becomes index 1 and gives B, A, C, still just before C.
        if (index > cur) index--;
    } else if (v->superview_) {
        v->superview_->detachChild(v.get());
    }
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + (long)index, v);
    v->superview_ = this;
    didAddSubview(v.get());
    v->didMoveToSuperview();
    if (oldWindow != v->window()) v->notifyWindowChange();
    v->invalidate();
}

void View::insertSubviewBelow(const ViewRef& v, const View* sibling) {
    for (size_t i = 0; i < subviews_.size(); ++i)
        if (subviews_[i].get() == sibling) return insertSubview(v, i);
    // An unknown sibling is no error: the view goes on top.
    addSubview(v);
}

void View::insertSubviewAbove(const ViewRef& v, const View* sibling) {
    for (size_t i = 0; i < subviews_.size(); ++i)
        if (subviews_[i].get() == sibling) return insertSubview(v, i + 1);
    addSubview(v);
}

void View::detachChild(View* v) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [v](const ViewRef& c) { return c.get() == v; });
    if (it == subviews_.end()) return;
    willRemoveSubview(v);
    // Must come before the link is cut: without a superview the walk to the window fails and no
    // redraw would be asked for.
    v->invalidate();
    subviews_.erase(it);
    v->superview_ = nullptr;
}

void View::removeFromSuperview() {
    if (!superview_) return;
    ViewRef keep = weak_from_this().lock();  // the superview may hold the last reference
    // Read while still attached, since window() finds nothing once the view is detached.
    bool hadWindow = window() != nullptr;
    Animator::shared().removeAll(this, true);
    superview_->detachChild(this);
    didMoveToSuperview();
    if (hadWindow) notifyWindowChange();
}

void View::notifyWindowChange() {
    didMoveToWindow();
    // Iterates over a copy, because a callback may add or remove subviews.
    for (auto& c : std::vector<ViewRef>(subviews_)) c->notifyWindowChange();
}

void View::bringSubviewToFront(const View* v) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [v](const ViewRef& c) { return c.get() == v; });
    if (it == subviews_.end() || it + 1 == subviews_.end()) return;
    ViewRef keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
    keep->invalidate();
}

void View::sendSubviewToBack(const View* v) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [v](const ViewRef& c) { return c.get() == v; });
    if (it == subviews_.end() || it == subviews_.begin()) return;
    ViewRef keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
    keep->invalidate();
}

bool View::isDescendantOf(const View* v) const {
    for (const View* p = this; p; p = p->superview_)
        if (p == v) return true;
    return false;
}

Window* View::window() const {
    const View* p = this;
    while (p->superview_) p = p->superview_;
    // The topmost view counts only if it is a Window, so a detached tree gives null.
    return dynamic_cast<Window*>(const_cast<View*>(p));
}

View* View::viewWithTag(int tag) {
    // The view itself comes first, then its subviews depth first from the back, so the earliest
    // match wins when tags repeat.
    if (tag_ == tag) return this;
    for (auto& c : subviews_)
        if (View* v = c->viewWithTag(tag)) return v;
    return nullptr;
}

// ---- appearance ----

void View::setHidden(bool h) {
    if (h == hidden_) return;
    invalidate();
    hidden_ = h;
    invalidate();
}

void View::setAlpha(double a) {
    a = std::clamp(a, 0.0, 1.0);
    // With an unchanged target, work goes on only inside an animation block while a fade is
    // running; that lets the block retarget the fade. Outside a block the running fade is left
    // alone.
    if (a == alpha_ && !Animation::inBlock()) return;
    if (a == alpha_ && !presAlpha_) return;
    invalidate();
    double old = alpha_;
    alpha_ = a;
    if (Animation::inBlock() || presAlpha_) Animator::shared().alphaChanged(this, old, a);
    invalidate();
}

void View::setBackgroundColor(const Color& c) {
    if (c == background_) return;
    background_ = c;
    invalidate();
}

void View::setClipsToBounds(bool c) {
    if (c == clips_) return;
    clips_ = c;
    invalidate();
}

void View::setContents(const ImageRef& img) {
    if (img == contents_) return;
    contents_ = img;
    invalidate();
}

void View::setNeedsDisplay() { invalidate(); }

void View::draw(gfx::Context&, const Rect&) {}

void View::setNeedsLayout() {
    needsLayout_ = true;
    invalidate();
}

void View::layoutIfNeeded() {
    if (!needsLayout_) return;
    // Cleared before the call, so a setNeedsLayout made during layoutSubviews survives for the
    // next pass.
    needsLayout_ = false;
    layoutSubviews();
}

void View::sizeToFit() {
    Size s = sizeThatFits(frame_.size);
    setFrame(Rect(frame_.origin, s));
}

// ---- hit testing and touches ----

bool View::pointInside(Point p) const { return bounds().contains(p); }

View* View::hitTest(Point p) {
    // Tests the final alpha, not the shown one: a view fading to 0 stops taking touches at once.
    if (hidden_ || !interaction_ || alpha_ < 0.01) return nullptr;
    // Subview frames must be up to date before they are tested.
    layoutIfNeeded();
    // A subview sticking out of this view gets no touches there, even when it is drawn.
    if (!pointInside(p)) return nullptr;
    // Later subviews are drawn on top, so they are tried first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View* c = it->get();
        // For example, p (50, 60), a frame at (40, 50) and a bounds origin of (0, 100) give (10,
        // 110) in the subview.
        Rect f = c->frame_;
        // p is in this view's bounds space, where the subviews' frames lie.
        Point cp{p.x - f.x() + c->boundsOrigin_.x, p.y - f.y() + c->boundsOrigin_.y};
        if (View* hit = c->hitTest(cp)) return hit;
    }
    return this;
}

void View::touchesBegan(const Touch& t) {
    // Unhandled touches climb the tree until an override takes them.
    if (superview_) superview_->touchesBegan(t);
}
void View::touchesMoved(const Touch& t) {
    if (superview_) superview_->touchesMoved(t);
}
void View::touchesEnded(const Touch& t) {
    if (superview_) superview_->touchesEnded(t);
}
void View::touchesCancelled(const Touch& t) {
    if (superview_) superview_->touchesCancelled(t);
}

// ---- coordinates ----

Point View::convertToScreen(Point p) const {
    // A point in this view's bounds space to the screen.
    Point r{p.x - boundsOrigin_.x, p.y - boundsOrigin_.y};
    // Adds each frame's origin and subtracts each parent's scroll: a view at y 130 in a parent at
    // y 20 scrolled by 100 shows at 50. Scale and running animations are not counted.
    for (const View* v = this; v; v = v->superview_) {
        r.x += v->frame_.x();
        r.y += v->frame_.y();
        if (v->superview_) {
            r.x -= v->superview_->boundsOrigin_.x;
            r.y -= v->superview_->boundsOrigin_.y;
        }
    }
    return r;
}

Point View::convertFromScreen(Point p) const {
    // The conversion is a pure shift, so knowing where the view's top-left corner lies on screen
    // is enough to reverse it.
    Point origin = convertToScreen({boundsOrigin_.x, boundsOrigin_.y});
    return {p.x - origin.x + boundsOrigin_.x, p.y - origin.y + boundsOrigin_.y};
}

Point View::convertPoint(Point p, const View* to) const {
    Point s = convertToScreen(p);
    return to ? to->convertFromScreen(s) : s;
}

Rect View::convertRect(const Rect& r, const View* to) const { return Rect(convertPoint(r.origin, to), r.size); }

Rect View::screenRect() const {
    Point o = superview_ ? superview_->convertToScreen(frame_.origin) : frame_.origin;
    return Rect(o, frame_.size);
}

bool View::isVisibleOnScreen() const {
    const View* root = this;
    for (const View* v = this; v; v = v->superview_) {
        if (v->hidden_) return false;
        // A view whose final alpha is 0 still counts while its shown alpha is above the limit;
        // otherwise a fade-out would get no redraws.
        if (v->alpha_ < 0.01 && (!v->presAlpha_ || *v->presAlpha_ < 0.01)) return false;
        root = v;
    }
    auto* w = dynamic_cast<const Window*>(root);
    if (!w || !w->isShown()) return false;
    // Where it is and where it is shown (an animation may move it).
    Rect r = screenRect();
    if (presFrame_ || presCenter_) {
        Rect p = presentationFrame();
        if (presCenter_) p.origin = {presCenter_->x - p.width() / 2, presCenter_->y - p.height() / 2};
        Point o = superview_ ? superview_->convertToScreen(p.origin) : p.origin;
        r = r.unionWith(Rect(o, p.size));
    }
    // An empty frame gets at least one point a side, so it is not ruled out below; its unclipped
    // subviews may still show.
    if (r.isEmpty()) r.size = {std::max(r.width(), 1.0), std::max(r.height(), 1.0)};
    // Scaling is about the centre, so growth is split between both sides: at 1.5 a width of 100
    // gains 25 on each.
    r = r.insetBy(-r.width() * (presentationScale() > 1 ? (presentationScale() - 1) / 2 : 0), -r.height() * (presentationScale() > 1 ? (presentationScale() - 1) / 2 : 0));
    for (const View* v = superview_; v; v = v->superview_)
        if (v->clips_) r = r.intersection(v->screenRect());
    r = r.intersection(Rect(0, 0, kScreenWidth, kScreenHeight));
    if (r.isEmpty()) return false;
    // Under our opaque status bar a window below its level shows nothing.
    const Application& app = Application::shared();
    if (!app.isStatusBarHidden() && w->windowLevel() < kWindowLevelStatusBar &&
        Rect(0, 0, kScreenWidth, kStatusBarHeight).containsRect(r))
        return false;
    return true;
}

void View::invalidate() {
    // Changes to views that cannot be seen cost no redraw.
    if (isVisibleOnScreen()) Application::shared().setNeedsDisplay();
}

void View::removeAllAnimations() { Animator::shared().removeAll(this, false); }

void View::addRepeatingPositionAnimation(Point from, Point to, double duration) {
    Animator::shared().addRepeatingPosition(this, from, to, duration);
}

// ---- rendering ----

void View::renderContent(gfx::Context& ctx) {
    Rect b = bounds();
    // The shown size is used, so backgrounds and contents follow a running resize.
    b.size = presentationFrame().size;
    if (!background_.isClear()) ctx.fillRect(b, background_);
    if (contents_) ctx.drawImage(contents_, b);
    draw(ctx, b);
    for (auto& c : std::vector<ViewRef>(subviews_)) c->render(ctx);
    drawOverlay(ctx, b);
}

ImageRef View::rasterized(Size size) {
    const double w = std::ceil(size.width), h = std::ceil(size.height);
    // Larger than any screen: drawn live instead.
    if (w < 1 || h < 1 || w > 4096 || h > 4096) return nullptr;
    ImageRef picture = Image::create(int(w), int(h));
    if (!picture) return nullptr;
    gfx::Context c(picture);
    // Puts the bounds origin at the picture's corner, so scrolled content lands where it would
    // live.
    c.translate(-boundsOrigin_.x, -boundsOrigin_.y);
    if (clips_) c.clipToRect(Rect(boundsOrigin_, size));
    renderContent(c);
    return picture;
}

void View::render(gfx::Context& ctx) {
    if (hidden_) return;
    double a = presentationAlpha();
    if (a < 0.01) return;
    layoutIfNeeded();
    Rect f = presentationFrame();
    if (presCenter_) f.origin = {presCenter_->x - f.width() / 2, presCenter_->y - f.height() / 2};
    double s = presentationScale();
    ctx.save();
    ctx.translate(f.x(), f.y());
    if (s != 1.0) ctx.scaleAbout({f.width() / 2, f.height() / 2}, s);
    Rect local(0, 0, f.width(), f.height());
    // Skipping is allowed only when nothing can draw outside the frame through subviews: the view
    // clips or has none.
    if ((clips_ || subviews_.empty()) && s > 0 && ctx.isClippedOut(local)) {
        ctx.restore();
        return;
    }
    bool scaled = s != 1.0;
    if (flipProgress_) {
        double p = *flipProgress_;
        // The width follows the cosine: full at 0, about 0.71 at 0.25, edge-on at 0.5, full again
        // at 1. The floor keeps the scale from reaching zero.
        double sx = std::max(0.001, std::fabs(std::cos(p * M_PI)));
        ctx.translate(f.width() / 2, 0);
        ctx.scale(sx, 1);
        ctx.translate(-f.width() / 2, 0);
        // The first half of the flip shows the old snapshot; from 0.5 on the current content is
        // drawn.
        if (p < 0.5) {
            if (flipSnapshot_) ctx.drawImage(flipSnapshot_, local, a);
            ctx.restore();
            return;
        }
        scaled = scaled || sx != 1.0;
    }
    // A view under a scale that animates is drawn at its own size and its
    // picture scaled, as the phone's compositor scales a layer's bitmap.
    // Drawn live, every frame's scale would lay text out in a font size of
    // its own, and the font machinery keeps every size it has seen: the
    // process would grow with each animated title change.
    if (scaled && s > 0) {
        // With no picture, as for a size over the limit, drawing falls through to the live path
        // below.
        if (ImageRef picture = rasterized(f.size)) {
            ctx.drawImage(picture, local, a);
            ctx.restore();
            return;
        }
    }
    bool layer = a < 0.999;
    // The layer fades the subtree as one picture; fading each part alone would let overlapping
    // subviews show through one another.
    if (layer) ctx.beginTransparencyLayer();
    // The shift comes before the clip because the clip rectangle is given in bounds space.
    ctx.translate(-boundsOrigin_.x, -boundsOrigin_.y);
    if (clips_) ctx.clipToRect(Rect(boundsOrigin_, f.size));
    renderContent(ctx);
    if (layer) ctx.endTransparencyLayer(a);
    ctx.restore();
}

}  // namespace kvn::ui
