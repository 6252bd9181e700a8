/*
 * Scrolls content by moving the origin of the view's bounds. Drags, the wheel, animated scrolls
 * and deceleration all end in applyOffset, which asks for layout and tells the delegate. A pan
 * goes through panBegan, panMoved and panEnded, and the last one picks a page slide, a
 * deceleration or rest. Both kinds of motion share one timer that calls stepMotion about 60 times
 * a second, and stopMotion clears their common state.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

namespace kvn::ui {

namespace {
double loopNow() { return RunLoop::main().clock().now(); }
// Per millisecond, as the platform's normal deceleration rate.
constexpr double kDecelerationRate = 0.998;
constexpr double kStopSpeed = 8;  // points per second
}  // namespace

ScrollView::ScrollView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

ScrollView::~ScrollView() {
    if (motionTimer_) motionTimer_->invalidate();
}

void ScrollView::setContentSize(Size s) {
    if (s == contentSize_) return;
    contentSize_ = s;
    setNeedsLayout();
}

// The largest offset is never below the smallest, -inset, which std::clamp in clampOffset relies
// on. Content 1000 high in a frame of 400 with a bottom inset of 50 gives 650; content 100 high
// without insets gives 0 and cannot scroll.
Point ScrollView::maxContentOffset() const {
    return {std::max(-inset_.left, contentSize_.width + inset_.right - frame().width()),
            std::max(-inset_.top, contentSize_.height + inset_.bottom - frame().height())};
}

Point ScrollView::clampOffset(Point p) const {
    Point mx = maxContentOffset();
    return {std::clamp(p.x, -inset_.left, mx.x), std::clamp(p.y, -inset_.top, mx.y)};
}

void ScrollView::notifyDidScroll() {
    if (delegate_) delegate_->scrollViewDidScroll(this);
}

void ScrollView::applyOffset(Point p) {
    // An unchanged offset causes no layout and no delegate call.
    if (p == bounds().origin) return;
    setBoundsOrigin(p);
    didChangeContentOffset();
    setNeedsLayout();
    notifyDidScroll();
}

void ScrollView::setContentOffset(Point p, bool animated) {
    if (!animated) {
        // Otherwise the next timer step would move the content away from p again. No end call is
        // sent for the motion that is cut short.
        if (animatingScroll_ || decelerating_) stopMotion();
        applyOffset(p);
        return;
    }
    // Nothing to animate, so no end-of-animation call follows either.
    if (p == contentOffset()) return;
    startScrollAnimation(p, 0.3, false);
}

void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
    Point o = contentOffset();
    Rect b = bounds();
    // Moves no further than needed: with 0 to 400 visible, a rectangle from 450 to 500 gives an
    // offset of 100, and one already in view leaves it alone.
    if (r.minY() < b.minY())
        o.y = r.minY();
    else if (r.maxY() > b.maxY())
        o.y = r.maxY() - b.height();
    if (r.minX() < b.minX())
        o.x = r.minX();
    else if (r.maxX() > b.maxX())
        o.x = r.maxX() - b.width();
    setContentOffset(clampOffset(o), animated);
}

bool ScrollView::shouldBeginPan(const Touch&, Point delta) {
    if (!scrollEnabled_) return false;
    bool canH = contentSize_.width > frame().width() + 0.5;
    bool canV = contentSize_.height > frame().height() + 0.5 || alwaysBounceV_;
    // The larger part of the movement decides the axis; a tie counts as vertical.
    if (std::fabs(delta.x) > std::fabs(delta.y)) return canH;
    return canV;
}

void ScrollView::stopDecelerationForTouch() {
    if (!decelerating_ && !animatingScroll_) return;
    // Kept because stopMotion clears the flag.
    bool wasDecelerating = decelerating_;
    stopMotion();
    // The platform still reports the end of the deceleration it cut short.
    if (wasDecelerating && delegate_) delegate_->scrollViewDidEndDecelerating(this);
}

bool ScrollView::stopMotionForTouch() {
    // A plain animated scroll runs on under a touch. A page slide counts as deceleration and is
    // stopped.
    if (!decelerating_) return false;
    stopDecelerationForTouch();
    return true;
}

bool ScrollView::scrollByWheel(double lines) {
    if (!isScrollEnabled() || isPagingEnabled()) return false;
    if (contentSize().height <= frame().height()) return false;
    Point o = contentOffset();
    // A positive count scrolls towards the top, 40 points a line: 2 lines at offset 100 give 20,
    // and at offset 50 they stop at 0.
    double y = std::clamp(o.y - lines * 40, 0.0, std::max(0.0, maxContentOffset().y));
    if (y != o.y) setContentOffset({o.x, y});
    // Also true at an edge, where the offset stays as it was.
    return true;
}

void ScrollView::panBegan(const Touch& t) {
    stopMotion();
    dragging_ = true;
    tracking_ = true;
    // Each move is worked out from this start, not from the last offset, so the halving past an
    // edge does not add up from move to move.
    dragStartOffset_ = contentOffset();
    // The touch's first position, so the distance covered before the pan was recognised counts
    // too.
    dragStartTouch_ = t.startScreenLocation;
    // An axis whose content fits the frame stays where it was for the whole drag.
    lockHorizontal_ = !(contentSize_.width > frame().width() + 0.5);
    lockVertical_ = !(contentSize_.height > frame().height() + 0.5 || alwaysBounceV_);
    samples_.clear();
    samples_.push_back({t.timestamp, t.screenLocation});
    // Sent before panMoved, so the delegate hears of the drag before its first scroll call.
    if (delegate_) delegate_->scrollViewWillBeginDragging(this);
    panMoved(t);
}

void ScrollView::panMoved(const Touch& t) {
    Point d{t.screenLocation.x - dragStartTouch_.x, t.screenLocation.y - dragStartTouch_.y};
    Point want{lockHorizontal_ ? dragStartOffset_.x : dragStartOffset_.x - d.x,
               lockVertical_ ? dragStartOffset_.y : dragStartOffset_.y - d.y};
    // Inside the limits c equals want and the halving changes nothing. With a limit of 600, a want
    // of 640 becomes 620.
    Point c = clampOffset(want);
    if (bounces_) {
        // Past an edge the content follows the finger at half the distance.
        want.x = c.x + (want.x - c.x) / 2;
        want.y = c.y + (want.y - c.y) / 2;
    } else {
        want = c;
    }
    samples_.push_back({t.timestamp, t.screenLocation});
    if (samples_.size() > 8) samples_.erase(samples_.begin());
    applyOffset(want);
}

void ScrollView::panEnded(const Touch& t) {
    tracking_ = false;
    dragging_ = false;
    setNeedsDisplay();
    // Velocity of the finger over the last tenth of a second; none when it rested.
    Point v{0, 0};
    // A gap of 0.1 s or more since the last sample counts as rest and leaves v at 0.
    if (!samples_.empty() && t.timestamp - samples_.back().t < 0.1) {
        samples_.push_back({t.timestamp, t.screenLocation});
        const Sample& last = samples_.back();
        const Sample* first = &samples_.front();
        // Samples are in order of time, so the first one inside the window is the oldest and gives
        // the longest span to average over.
        for (auto& s : samples_)
            if (last.t - s.t <= 0.1) {
                first = &s;
                break;
            }
        double dt = last.t - first->t;
        // The sign turns because the offset moves against the finger: 30 points up in 0.05 s gives
        // 600 a second. The check on dt avoids dividing by almost nothing.
        if (dt > 1e-4) v = {-(last.p.x - first->p.x) / dt, -(last.p.y - first->p.y) / dt};
    }
    if (lockHorizontal_) v.x = 0;
    if (lockVertical_) v.y = 0;
    samples_.clear();

    Point o = contentOffset();
    if (paging_) {
        double w = frame().width(), h = frame().height();
        Point target = o;
        if (!lockHorizontal_ && w > 0) {
            // Counted from the page where the drag began, so one drag turns at most one page. With
            // pages 320 wide, a drag from 320 to 500 moved 180, more than half a page, and goes to
            // 640; a speed above 200 turns the page after a shorter drag.
            double page = std::round(dragStartOffset_.x / w);
            double moved = o.x - dragStartOffset_.x;
            if (v.x > 200 || moved > w / 2) page += 1;
            else if (v.x < -200 || moved < -w / 2) page -= 1;
            target.x = page * w;
        }
        if (!lockVertical_ && h > 0) {
            double page = std::round(dragStartOffset_.y / h);
            double moved = o.y - dragStartOffset_.y;
            if (v.y > 200 || moved > h / 2) page += 1;
            else if (v.y < -200 || moved < -h / 2) page -= 1;
            target.y = page * h;
        }
        target = clampOffset(target);
        // False when the drag ended exactly on the target; then neither a slide nor deceleration
        // calls follow.
        bool willDecelerate = target != o;
        if (delegate_) delegate_->scrollViewDidEndDragging(this, willDecelerate);
        if (willDecelerate) {
            if (delegate_) delegate_->scrollViewWillBeginDecelerating(this);
            startScrollAnimation(target, 0.3, true);
        }
        return;
    }
    // Content pulled past an edge has to spring back even when the finger was at rest.
    bool outside = clampOffset(o) != o;
    bool willDecelerate = outside || std::hypot(v.x, v.y) > 50;
    if (delegate_) delegate_->scrollViewDidEndDragging(this, willDecelerate);
    if (willDecelerate) {
        if (delegate_) delegate_->scrollViewWillBeginDecelerating(this);
        startDeceleration(v);
    }
}

void ScrollView::startDeceleration(Point velocity) {
    decelerating_ = true;
    velocity_ = velocity;
    // The first step then measures time from the release.
    motionLast_ = loopNow();
    std::weak_ptr<View> weak = weak_from_this();
    if (motionTimer_) motionTimer_->invalidate();
    // The weak pointer keeps the timer from holding the view alive.
    motionTimer_ = RunLoop::main().scheduleTimer(1.0 / 60, true, [weak](Timer&) {
        if (auto v = weak.lock()) static_cast<ScrollView*>(v.get())->stepMotion();
    });
}

void ScrollView::startScrollAnimation(Point target, double duration, bool asDeceleration) {
    if (motionTimer_) motionTimer_->invalidate();
    // A page slide is an animation that also sets decelerating_; stepMotion picks the delegate's
    // end call by this flag.
    decelerating_ = asDeceleration;
    animatingScroll_ = true;
    animFrom_ = contentOffset();
    animTo_ = target;
    animStart_ = loopNow();
    animDuration_ = duration;
    std::weak_ptr<View> weak = weak_from_this();
    motionTimer_ = RunLoop::main().scheduleTimer(1.0 / 60, true, [weak](Timer&) {
        if (auto v = weak.lock()) static_cast<ScrollView*>(v.get())->stepMotion();
    });
}

void ScrollView::stopMotion() {
    // Has to test the flags before they are cleared below.
    if (decelerating_ || animatingScroll_) setNeedsDisplay();  // the indicators go
    if (motionTimer_) motionTimer_->invalidate();
    motionTimer_.reset();
    decelerating_ = false;
    animatingScroll_ = false;
    velocity_ = {0, 0};
}

void ScrollView::stepMotion() {
    double now = loopNow();
    if (animatingScroll_) {
        double p = animDuration_ > 0 ? std::clamp((now - animStart_) / animDuration_, 0.0, 1.0) : 1.0;
        // Starts fast and slows down: half the time covers 0.75 of the way, and p of 1 gives the
        // full distance.
        double e = 1 - (1 - p) * (1 - p);
        applyOffset({animFrom_.x + (animTo_.x - animFrom_.x) * e, animFrom_.y + (animTo_.y - animFrom_.y) * e});
        if (p >= 1.0) {
            // The motion is stopped before the delegate is told, so a new scroll started from the
            // end call is not cancelled here.
            bool wasDecelerating = decelerating_;
            stopMotion();
            if (delegate_) {
                if (wasDecelerating)
                    delegate_->scrollViewDidEndDecelerating(this);
                else
                    delegate_->scrollViewDidEndScrollingAnimation(this);
            }
        }
        return;
    }
    double dt = std::max(0.0, now - motionLast_);
    motionLast_ = now;
    // No time has passed on the clock, so there is nothing to move.
    if (dt <= 0) return;
    // The rate is per millisecond, so the slowing does not depend on how often the timer fires: a
    // step of 1/60 s keeps about 0.967 of the speed.
    double decay = std::pow(kDecelerationRate, dt * 1000);
    Point o = contentOffset();
    Point c = clampOffset(o);
    Point n = o;
    for (int axis = 0; axis < 2; ++axis) {
        double& pos = axis == 0 ? n.x : n.y;
        double& vel = axis == 0 ? velocity_.x : velocity_.y;
        double lim = axis == 0 ? c.x : c.y;
        // Each axis is handled alone, so one can spring back while the other still glides. A step
        // of 1/60 s covers a fifth of the way, 20 points outside becoming 16; the cap of 1 keeps a
        // long step from passing the edge, and under 0.5 it snaps to it.
        if (pos != lim) {
            // Outside the content: spring back to the edge.
            double back = (lim - pos) * std::min(1.0, dt * 12);
            pos += back;
            if (std::fabs(lim - pos) < 0.5) pos = lim;
            vel = 0;
            continue;
        }
        pos += vel * dt;
        vel *= decay;
        // Asks for the limits again, as pos is part of n and has just moved.
        double cl = axis == 0 ? clampOffset(n).x : clampOffset(n).y;
        if (pos != cl) {
            // Hitting an edge at speed: overshoot a little, then spring back.
            pos = bounces_ ? cl + std::clamp(pos - cl, -20.0, 20.0) : cl;
            vel = 0;
        }
    }
    applyOffset(n);
    // Being slow is not enough: past an edge the speed is already 0, and the spring still has to
    // finish.
    bool settled = std::hypot(velocity_.x, velocity_.y) < kStopSpeed && clampOffset(n) == n;
    if (settled) {
        stopMotion();
        if (delegate_) delegate_->scrollViewDidEndDecelerating(this);
    }
}

void ScrollView::draw(gfx::Context&, const Rect&) {}

void ScrollView::drawOverlay(gfx::Context& ctx, const Rect& b) {
    // Indicators only while the content moves, as the platform shows them.
    if (!dragging_ && !decelerating_ && !animatingScroll_) return;
    Color c{0, 0, 0, 0.45};
    if (showsV_ && contentSize_.height > b.height() + 0.5) {
        // The length shows the visible share: 400 of 1600 points gives a bar of 100, and 20 is the
        // least.
        double h = std::max(20.0, b.height() * b.height() / contentSize_.height);
        double range = std::max(1.0, contentSize_.height - b.height());
        // b.y() is the scroll offset and also the top of the visible part, so adding it keeps the
        // bar in place on screen. In the same example an offset of 600 is half of the range of
        // 1200 and puts the bar 150 below the top.
        double y = b.y() + std::clamp(b.y() / range, 0.0, 1.0) * (b.height() - h - 4) + 2;
        ctx.fillRoundedRect(Rect(b.maxX() - 6, y, 3.5, h), 1.75, c);
    }
    if (showsH_ && contentSize_.width > b.width() + 0.5) {
        double w = std::max(20.0, b.width() * b.width() / contentSize_.width);
        double range = std::max(1.0, contentSize_.width - b.width());
        double x = b.x() + std::clamp(b.x() / range, 0.0, 1.0) * (b.width() - w - 4) + 2;
        ctx.fillRoundedRect(Rect(x, b.maxY() - 6, w, 3.5), 1.75, c);
    }
}

}  // namespace kvn::ui
