#pragma once
// A scrolling view: content size and offset, paging, dragging and
// decelerating flags, and the delegate calls in the platform's order:
// willBeginDragging, didScroll (also during deceleration and animated
// scrolls), didEndDragging(willDecelerate), willBeginDecelerating,
// didEndDecelerating; didEndScrollingAnimation after setContentOffset(animated).
// A drag that starts on a subview cancels that subview's touch.
// Main loop only; deceleration runs on the main loop's clock.
#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

namespace kvn::ui {

class ScrollView;

// The delegate must outlive the scroll view or clear itself (setDelegate(nullptr)).
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView*) {}
    virtual void scrollViewWillBeginDragging(ScrollView*) {}
    virtual void scrollViewDidEndDragging(ScrollView*, bool /*willDecelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView*) {}
    virtual void scrollViewDidEndDecelerating(ScrollView*) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView*) {}
};

class ScrollView : public View {
public:
    explicit ScrollView(const Rect& frame = Rect());
    ~ScrollView() override;

    void setDelegate(ScrollViewDelegate* d) { delegate_ = d; }
    ScrollViewDelegate* delegate() const { return delegate_; }

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p, bool animated = false);
    void scrollRectToVisible(const Rect& r, bool animated);
    EdgeInsets contentInset() const { return inset_; }
    void setContentInset(EdgeInsets i) { inset_ = i; }

    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool p) { paging_ = p; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e) { scrollEnabled_ = e; }
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool alwaysBounceVertical() const { return alwaysBounceV_; }
    void setAlwaysBounceVertical(bool b) { alwaysBounceV_ = b; }
    void setShowsHorizontalScrollIndicator(bool s) { showsH_ = s; }
    void setShowsVerticalScrollIndicator(bool s) { showsV_ = s; }
    bool scrollsToTop() const { return true; }

    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    bool isTracking() const { return tracking_; }

    // The farthest offsets the content allows.
    Point maxContentOffset() const;

    // Drags (View's gesture hooks): whether a movement by delta starts a drag.
    bool shouldBeginPan(const Touch& t, Point delta) override;
    void panBegan(const Touch& t) override;
    void panMoved(const Touch& t) override;
    void panEnded(const Touch& t) override;
    // A touch landed while decelerating: stop where it is.
    void stopDecelerationForTouch();
    bool stopMotionForTouch() override;
    // Vertical wheel scrolling of content taller than the view (not paging views).
    bool scrollByWheel(double lines) override;

    void draw(gfx::Context& ctx, const Rect& dirty) override;
    void drawOverlay(gfx::Context& ctx, const Rect& b) override;

protected:
    // Subclasses (tables) lay out again when the offset moves.
    virtual void didChangeContentOffset() {}
    void notifyDidScroll();

private:
    void applyOffset(Point p);
    Point clampOffset(Point p) const;
    void startDeceleration(Point velocity);
    void startScrollAnimation(Point target, double duration, bool asDeceleration);
    void stepMotion();
    void stopMotion();

    ScrollViewDelegate* delegate_ = nullptr;  // not owned
    Size contentSize_;
    EdgeInsets inset_;
    bool paging_ = false, scrollEnabled_ = true, bounces_ = true, alwaysBounceV_ = false;
    bool showsH_ = true, showsV_ = true;
    bool dragging_ = false, decelerating_ = false, tracking_ = false, animatingScroll_ = false;
    bool lockHorizontal_ = false, lockVertical_ = false;
    Point dragStartOffset_;
    Point dragStartTouch_;
    struct Sample { double t; Point p; };
    std::vector<Sample> samples_;
    Point velocity_;
    TimerRef motionTimer_;
    double motionLast_ = 0;
    // Animated scroll (paging and setContentOffset animated).
    Point animFrom_, animTo_;
    double animStart_ = 0, animDuration_ = 0;
    double lastIndicatorActivity_ = -10;
};

using ScrollViewRef = std::shared_ptr<ScrollView>;

}  // namespace kvn::ui
