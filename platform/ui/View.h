#pragma once
// The retained view tree. A view has a frame in its superview's coordinates,
// bounds (whose origin is the scroll offset), ordered subviews, and draws
// itself on demand: setters return early when nothing changes and otherwise
// mark the screen dirty; the host renders dirty screens once per frame.
// Main loop only.
//
// Animated properties (frame, centre, alpha, scale) go through virtual setters,
// so a view that passes a value on to its subviews animates as a whole inside
// an animation block (see Animation.h): the model value changes at once and
// the screen shows the presentation value until the animation ends.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/Context.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Types.h"

namespace kvn::ui {

class Window;

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame = Rect());
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Geometry.
    const Rect& frame() const { return frame_; }
    virtual void setFrame(const Rect& f);
    Rect bounds() const { return Rect(boundsOrigin_, frame_.size); }
    // Bounds origin: what the top-left corner shows (scroll views move it).
    void setBoundsOrigin(Point p);
    Point center() const { return frame_.center(); }
    virtual void setCenter(Point c);
    // Uniform scale about the centre (the transform the screens use).
    double scale() const { return scale_; }
    virtual void setScale(double s);

    // Tree.
    View* superview() const { return superview_; }
    const std::vector<ViewRef>& subviews() const { return subviews_; }
    // Adding a view that has a parent moves it.
    void addSubview(const ViewRef& v);
    // Makes a child and adds it on top in one call, so a screen's view order
    // reads top to bottom where it builds its views.
    template <typename T, typename... Args>
    std::shared_ptr<T> add(Args&&... args) {
        auto child = std::make_shared<T>(std::forward<Args>(args)...);
        addSubview(child);
        return child;
    }
    void insertSubview(const ViewRef& v, size_t index);
    void insertSubviewBelow(const ViewRef& v, const View* sibling);
    void insertSubviewAbove(const ViewRef& v, const View* sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const View* v);
    void sendSubviewToBack(const View* v);
    bool isDescendantOf(const View* v) const;
    // The window this view is in (none when detached).
    Window* window() const;
    // Depth-first lookup by tag, this view first.
    View* viewWithTag(int tag);

    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }

    // Appearance.
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool h);
    double alpha() const { return alpha_; }
    virtual void setAlpha(double a);
    const Color& backgroundColor() const { return background_; }
    virtual void setBackgroundColor(const Color& c);
    bool clipsToBounds() const { return clips_; }
    void setClipsToBounds(bool c);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o) { opaque_ = o; }
    // Layer contents: an image stretched over the bounds, under the view's own drawing.
    const ImageRef& contents() const { return contents_; }
    void setContents(const ImageRef& img);

    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool e) { interaction_ = e; }
    bool isMultipleTouchEnabled() const { return false; }
    bool isExclusiveTouch() const { return exclusive_; }
    void setExclusiveTouch(bool e) { exclusive_ = e; }

    // Only flexible height is honoured: the view's height follows its superview's.
    bool autoresizesFlexibleHeight() const { return flexHeight_; }
    void setAutoresizesFlexibleHeight(bool f) { flexHeight_ = f; }
    bool autoresizesFlexibleWidth() const { return flexWidth_; }
    void setAutoresizesFlexibleWidth(bool f) { flexWidth_ = f; }

    // Drawing: override draw for views that draw themselves; call setNeedsDisplay
    // when what draw shows changes.
    void setNeedsDisplay();
    virtual void draw(gfx::Context& ctx, const Rect& dirty);
    // Drawn over the subviews (scroll indicators).
    virtual void drawOverlay(gfx::Context&, const Rect&) {}

    // Layout: override layoutSubviews; setNeedsLayout defers it to the next
    // layoutIfNeeded (rendering, hit testing, and explicit calls).
    void setNeedsLayout();
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size s) const { return frame_.size.width > 0 ? frame_.size : s; }
    void sizeToFit();

    // Hit testing: skips hidden, nearly transparent (alpha < 0.01) and
    // non-interactive views and their subtrees; last subview first.
    virtual View* hitTest(Point p);
    virtual bool pointInside(Point p) const;

    // Drags. The application asks the touched view and then its ancestors,
    // nearest first, once the finger has moved a few points: the first that
    // answers shouldBeginPan takes the rest of the drag (the touched view gets
    // touchesCancelled). Scroll views, tables, carousels and sliders override
    // these; a plain view takes no drag.
    virtual bool shouldBeginPan(const Touch&, Point /*delta*/) { return false; }
    virtual void panBegan(const Touch&) {}
    virtual void panMoved(const Touch&) {}
    virtual void panEnded(const Touch&) {}
    // A finger went down on this view or below it: stop any motion of its own
    // and answer true when there was one (that touch then taps nothing).
    virtual bool stopMotionForTouch() { return false; }
    // The mouse wheel over this view or below it (lines up positive); true when taken.
    virtual bool scrollByWheel(double /*lines*/) { return false; }

    // Touches: by default passed to the superview (the responder chain).
    virtual void touchesBegan(const Touch& t);
    virtual void touchesMoved(const Touch& t);
    virtual void touchesEnded(const Touch& t);
    virtual void touchesCancelled(const Touch& t);

    // Coordinate conversion (ignores scale transforms; screen = window root).
    Point convertToScreen(Point p) const;
    Point convertFromScreen(Point p) const;
    Point convertPoint(Point p, const View* to) const;
    Rect convertRect(const Rect& r, const View* to) const;
    Rect screenRect() const;

    // Hosts and the animator: presentation values while an animation runs.
    Rect presentationFrame() const { return presFrame_ ? *presFrame_ : frame_; }
    double presentationAlpha() const { return presAlpha_ ? *presAlpha_ : alpha_; }
    double presentationScale() const { return presScale_ ? *presScale_ : scale_; }
    std::optional<Point> presentationCenterOverride() const { return presCenter_; }
    // True when a change of this view can show on screen (attached, not
    // hidden, not transparent, on screen and not under the status bar).
    bool isVisibleOnScreen() const;
    // The screen area this view and its subviews may paint as now presented,
    // with room for text taller than its box; none when an ancestor or the
    // view itself is scaled, flipped or moved by an animation in a way this
    // does not follow (the whole screen must be redrawn then).
    std::optional<Rect> paintedScreenArea() const;
    // Removes the animations of this view (did-stop delivered with finished = false).
    void removeAllAnimations();
    // The marquee's endless linear position animation: the centre moves from
    // `from` to `to` in duration seconds, then starts again, until removed.
    void addRepeatingPositionAnimation(Point from, Point to, double duration);

    // Renders the view and its subviews; the context's origin is the
    // superview's origin. Hosts render windows through Application.
    void render(gfx::Context& ctx);

    // Observers of controllers (view controllers hook their view's attachment).
    virtual void didMoveToWindow() {}
    virtual void didMoveToSuperview() {}
    virtual void willRemoveSubview(View*) {}
    virtual void didAddSubview(View*) {}

protected:
    // Marks the screen dirty when this view is visible (before and after a change).
    void invalidate();
    // The part of the animator's API that views use.
    friend class Animator;
    friend class Application;
    void setPresentationFrame(std::optional<Rect> r) { presFrame_ = r; }
    void setPresentationAlpha(std::optional<double> a) { presAlpha_ = a; }
    void setPresentationScale(std::optional<double> s) { presScale_ = s; }
    void setPresentationCenter(std::optional<Point> c) { presCenter_ = c; }
    // Flip transition: progress 0..1; the first half shows the snapshot.
    void setFlip(ImageRef snapshot, std::optional<double> progress) {
        if (snapshot || !progress) flipSnapshot_ = std::move(snapshot);
        flipProgress_ = progress;
    }

private:
    void detachChild(View* v);
    void notifyWindowChange();
    void renderContent(gfx::Context& ctx);

    Rect frame_;
    Point boundsOrigin_;
    double scale_ = 1.0;
    View* superview_ = nullptr;  // the superview owns this view
    std::vector<ViewRef> subviews_;
    int tag_ = 0;
    bool hidden_ = false;
    double alpha_ = 1.0;
    Color background_ = Color::clear();
    bool clips_ = false;
    bool opaque_ = false;
    ImageRef contents_;
    bool interaction_ = true;
    bool exclusive_ = false;
    bool flexHeight_ = false;
    bool flexWidth_ = false;
    bool needsLayout_ = true;
    std::optional<Rect> presFrame_;
    std::optional<double> presAlpha_;
    std::optional<double> presScale_;
    std::optional<Point> presCenter_;
    ImageRef flipSnapshot_;
    std::optional<double> flipProgress_;
};

}  // namespace kvn::ui
