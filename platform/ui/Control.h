#pragma once
// Controls: enabled/selected/highlighted state and actions per event
// (target/selector becomes a function). Touch tracking: touch down
// highlights, dragging outside (more than 70 points away) un-highlights,
// lifting inside sends TouchUpInside.
#include <functional>
#include <vector>

#include "platform/ui/View.h"

namespace kvn::ui {

enum ControlEvent : unsigned {
    TouchDown = 1u << 0,
    TouchDownRepeat = 1u << 1,
    TouchDragInside = 1u << 2,
    TouchDragOutside = 1u << 3,
    TouchUpInside = 1u << 6,
    TouchUpOutside = 1u << 7,
    TouchCancel = 1u << 8,
    ValueChanged = 1u << 12,
    EditingDidBegin = 1u << 16,
    EditingChanged = 1u << 17,
    EditingDidEnd = 1u << 18,
    EditingDidEndOnExit = 1u << 19,
};

class Control : public View {
public:
    using Action = std::function<void(Control&)>;
    explicit Control(const Rect& frame = Rect());

    void addAction(unsigned events, Action a);
    void removeAllActions() { actions_.clear(); }
    // Runs the actions of the event (also used by tests to press a control).
    void sendActions(ControlEvent e);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool e);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h);
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return inside_; }

    View* hitTest(Point p) override;
    void touchesBegan(const Touch& t) override;
    void touchesMoved(const Touch& t) override;
    void touchesEnded(const Touch& t) override;
    void touchesCancelled(const Touch& t) override;

protected:
    // Subclass hooks (switches and segments act on touch up).
    virtual void trackingEnded(bool inside, const Touch&) { (void)inside; }
    bool isInsideForTracking(Point local) const;

private:
    struct Entry { unsigned events; Action action; };
    std::vector<Entry> actions_;
    bool enabled_ = true, selected_ = false, highlighted_ = false, tracking_ = false, inside_ = false;
};

}  // namespace kvn::ui
