/*
 * Turns raw touches into control state and events. A touch down starts tracking, moves update the
 * highlight and send drag events, and an end or cancel stops tracking; outside tracking those
 * three are ignored. Actions run synchronously inside sendActions(), so they see the state set
 * just before the call.
 */
#include "platform/ui/Control.h"

namespace kvn::ui {

Control::Control(const Rect& frame) : View(frame) {}

void Control::addAction(unsigned events, Action a) { actions_.push_back({events, std::move(a)}); }

void Control::sendActions(ControlEvent e) {
    ViewRef keep = weak_from_this().lock();  // an action may remove the control
    // Looping over a copy lets an action call addAction() or removeAllActions() without
    // invalidating the iteration.
    auto copy = actions_;
    for (auto& en : copy)
        if (en.events & e) en.action(*this);
}

void Control::setEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    setNeedsDisplay();
}

void Control::setSelected(bool s) {
    if (s == selected_) return;
    selected_ = s;
    setNeedsDisplay();
}

void Control::setHighlighted(bool h) {
    if (h == highlighted_) return;
    highlighted_ = h;
    setNeedsDisplay();
}

View* Control::hitTest(Point p) {
    if (!enabled_) {
        // A disabled control swallows nothing: its superview takes the touch.
        View* v = View::hitTest(p);
        return v == this ? nullptr : v;
    }
    return View::hitTest(p);
}

bool Control::isInsideForTracking(Point local) const {
    // A negative inset grows the rectangle: a 100x40 control accepts x from -70 to 170 and y from
    // -70 to 110.
    return bounds().insetBy(-70, -70).contains(local);
}

void Control::touchesBegan(const Touch& t) {
    tracking_ = true;
    inside_ = true;
    setHighlighted(true);
    // Both bits go out in one call, so an action registered for both runs once.
    sendActions(t.tapCount > 1 ? ControlEvent(TouchDown | TouchDownRepeat) : TouchDown);
}

void Control::touchesMoved(const Touch& t) {
    if (!tracking_) return;
    bool in = isInsideForTracking(t.locationIn(this));
    inside_ = in;
    setHighlighted(in);
    sendActions(in ? TouchDragInside : TouchDragOutside);
}

void Control::touchesEnded(const Touch& t) {
    if (!tracking_) return;
    tracking_ = false;
    bool in = isInsideForTracking(t.locationIn(this));
    setHighlighted(false);
    // trackingEnded() may run actions that drop the last reference to this control, and
    // sendActions() still needs it.
    ViewRef keep = weak_from_this().lock();
    trackingEnded(in, t);
    sendActions(in ? TouchUpInside : TouchUpOutside);
}

void Control::touchesCancelled(const Touch&) {
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    sendActions(TouchCancel);
}

}  // namespace kvn::ui
