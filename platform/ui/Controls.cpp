/*
 * Implements the small controls. The switch, the segments and the slider build on Control's touch
 * tracking and send ValueChanged when the user changes them, while their setters just store and
 * redraw, so code that sets a value does not trigger its own actions. Two parts reach beyond a
 * single view: the activity indicator runs a timer on the main run loop, and the volume views
 * share one process-wide state whose changes are posted to the main loop and pushed into every
 * registered slider.
 */
#include "platform/ui/Controls.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include <cairo.h>

#include "platform/foundation/Notifications.h"
#include "platform/graphics/Text.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Animator.h"

namespace kvn::ui {

// ---- Switch ----

Switch::Switch(const Rect& frame) : Control(frame) {}

void Switch::setOn(bool on, bool) {
    if (on == on_) return;
    on_ = on;
    setNeedsDisplay();
}

// Called from Control::touchesEnded() before the touch-up event, so ValueChanged actions run first
// and TouchUpInside actions already see the new value. Inside includes the 70-point margin around
// the switch.
void Switch::trackingEnded(bool inside, const Touch&) {
    if (!inside) return;
    setOn(!on_, true);
    sendActions(ValueChanged);
}

void Switch::draw(gfx::Context& ctx, const Rect& r) {
    // The size is capped at 94x27 however large the frame is. The half-point offset centres the
    // 1-point outline on whole pixels at scale 1; a 94x27 frame gives a 93x26 box.
    Rect box(r.x() + 0.5, r.y() + 0.5, std::min(r.width(), 94.0) - 1, std::min(r.height(), 27.0) - 1);
    double knobW = 40;
    ctx.save();
    ctx.beginPath();
    ctx.addRoundedRect(box, 5);
    ctx.clip();
    if (on_)
        ctx.fillRectWithGradient(box, Color::rgb(40, 110, 220), Color::rgb(90, 160, 250));
    else
        ctx.fillRectWithGradient(box, Color::rgb(210, 210, 210), Color::rgb(250, 250, 250));
    gfx::TextStyle st;
    st.font = gfx::Font::boldSystem(16);
    st.alignment = gfx::TextAlignment::Center;
    if (on_) {
        st.color = Color::whiteColor();
        gfx::text::draw(ctx, "ON", Rect(box.x(), box.y(), box.width() - knobW, box.height()), st);
    } else {
        st.color = Color::rgb(120, 120, 120);
        gfx::text::draw(ctx, "OFF", Rect(box.x() + knobW, box.y(), box.width() - knobW, box.height()), st);
    }
    // The knob covers the 40 points that the label leaves free: on the right when on, on the left
    // when off.
    Rect knob(on_ ? box.maxX() - knobW : box.x(), box.y(), knobW, box.height());
    ctx.beginPath();
    ctx.addRoundedRect(knob, 5);
    ctx.fillLinearGradient(knob.origin, Color::rgb(250, 250, 250), {knob.x(), knob.maxY()}, Color::rgb(200, 200, 200));
    ctx.beginPath();
    ctx.addRoundedRect(knob, 5);
    ctx.setColor(Color::rgb(130, 130, 130));
    ctx.setLineWidth(1);
    ctx.stroke();
    // The clip must end before the outline is stroked, or the outer half of its line would be cut
    // off.
    ctx.restore();
    ctx.beginPath();
    ctx.addRoundedRect(box, 5);
    ctx.setColor(Color::rgb(100, 100, 100));
    ctx.setLineWidth(1);
    ctx.stroke();
    if (isHighlighted()) ctx.fillRoundedRect(box, 5, Color{0, 0, 0, 0.1});
}

// ---- SegmentedControl ----

SegmentedControl::SegmentedControl(const std::vector<std::string>& titles, const Rect& frame)
    : Control(frame.isEmpty() ? Rect(0, 0, std::max<double>(60.0 * titles.size(), 60), 30) : frame), titles_(titles) {
    // images_ runs parallel to titles_: each method that changes the number of segments must
    // resize both, because draw() indexes them with the same i.
    images_.resize(titles_.size());
}

void SegmentedControl::setTitle(const std::string& t, int i) {
    if (i < 0) return;
    // Setting a title past the end creates the segments up to it: index 4 on a control with 2
    // segments makes 5, with 2 and 3 left untitled.
    if (i >= (int)titles_.size()) {
        titles_.resize((size_t)i + 1);
        images_.resize((size_t)i + 1);
    }
    titles_[(size_t)i] = t;
    setNeedsDisplay();
}

std::string SegmentedControl::titleForSegment(int i) const {
    return i >= 0 && i < (int)titles_.size() ? titles_[(size_t)i] : "";
}

void SegmentedControl::setImage(const ImageRef& img, int i) {
    if (i < 0) return;
    if (i >= (int)titles_.size()) {
        titles_.resize((size_t)i + 1);
        images_.resize((size_t)i + 1);
    }
    images_[(size_t)i] = img;
    setNeedsDisplay();
}

void SegmentedControl::insertSegment(const std::string& title, int at) {
    at = std::clamp(at, 0, (int)titles_.size());
    titles_.insert(titles_.begin() + at, title);
    images_.insert(images_.begin() + at, nullptr);
    // Keeps the same segment selected when one is inserted at or before it. With nothing selected,
    // -1 is below every position and stays.
    if (selected_ >= at) selected_++;
    setNeedsDisplay();
}

void SegmentedControl::setSelectedSegmentIndex(int i) {
    if (i < -1 || i >= (int)titles_.size() || i == selected_) return;
    selected_ = i;
    setNeedsDisplay();
}

// The inside flag is ignored in favour of the exact bounds: a lift in the 70-point margin is over
// no segment. The empty check also protects the division and the clamp below, whose upper limit
// would be -1.
void SegmentedControl::trackingEnded(bool, const Touch& t) {
    Point p = t.locationIn(this);
    if (titles_.empty() || !bounds().contains(p)) return;
    // With 3 segments over 180 points, a lift at x = 125 gives 125 / 60 = 2.08, so segment 2. The
    // clamp covers rounding at the right edge.
    int i = std::clamp((int)(p.x / (bounds().width() / titles_.size())), 0, (int)titles_.size() - 1);
    if (momentary_) {
        // A momentary control holds the index just while the actions run, so they can read
        // selectedSegmentIndex(); afterwards nothing is selected and the same segment can fire
        // again.
        selected_ = i;
        sendActions(ValueChanged);
        selected_ = -1;
        setNeedsDisplay();
        return;
    }
    if (i == selected_) return;
    selected_ = i;
    setNeedsDisplay();
    sendActions(ValueChanged);
}

void SegmentedControl::draw(gfx::Context& ctx, const Rect& r) {
    size_t n = titles_.size();
    if (n == 0) return;
    bool bar = style_ == SegmentedControlStyle::Bar;
    Rect box = r.insetBy(0.5, 0.5);
    double radius = bar ? 5 : 8;
    Color base = hasTint_ ? tint_ : (bar ? Color::rgb(70, 70, 76) : Color::rgb(60, 110, 200));
    ctx.save();
    ctx.beginPath();
    ctx.addRoundedRect(box, radius);
    ctx.clip();
    double w = box.width() / n;
    for (size_t i = 0; i < n; ++i) {
        Rect seg(box.x() + i * w, box.y(), w, box.height());
        bool sel = (int)i == selected_;
        if (sel) {
            // The selected segment runs from the base colour down to 60 percent of it, which makes
            // it darker than its neighbours in the bar style.
            Color lo{base.r * 0.6, base.g * 0.6, base.b * 0.6, 1};
            ctx.fillRectWithGradient(seg, base, lo);
        } else if (bar) {
            Color hi{std::min(1.0, base.r + 0.3), std::min(1.0, base.g + 0.3), std::min(1.0, base.b + 0.3), 1};
            ctx.fillRectWithGradient(seg, hi, base);
        } else {
            ctx.fillRectWithGradient(seg, Color::whiteColor(), Color::rgb(220, 220, 220));
        }
        if (i > 0) ctx.fillRect(Rect(seg.x(), seg.y(), 1, seg.height()), Color::rgb(60, 60, 60, 0.7));
        if (images_[i]) {
            auto& img = images_[i];
            ctx.drawImage(img, Rect(std::round(seg.midX() - img->width() / 2.0), std::round(seg.midY() - img->height() / 2.0), img->width(), img->height()));
        }
        gfx::TextStyle st;
        st.font = gfx::Font::boldSystem(bar ? 12 : 14);
        st.color = (sel || bar) ? Color::whiteColor() : Color::rgb(80, 80, 90);
        st.alignment = gfx::TextAlignment::Center;
        // The 6 points match the inset of 3 on each side used when the title is drawn.
        st.font.size = gfx::text::fittingFontSize(titles_[i], st.font, seg.width() - 6, 9);
        gfx::text::draw(ctx, titles_[i], seg.insetBy(3, 0), st);
    }
    ctx.restore();
    ctx.beginPath();
    ctx.addRoundedRect(box, radius);
    ctx.setColor(bar ? Color::rgb(20, 20, 24) : Color::rgb(130, 130, 130));
    ctx.setLineWidth(1);
    ctx.stroke();
}

// ---- ActivityIndicator ----

ActivityIndicator::ActivityIndicator(ActivityIndicatorStyle style)
    : View(style == ActivityIndicatorStyle::WhiteLarge ? Rect(0, 0, 37, 37) : Rect(0, 0, 20, 20)), style_(style) {
    // Starts hidden and lets touches pass; startAnimating() shows it.
    setUserInteractionEnabled(false);
    setHidden(true);
}

ActivityIndicator::~ActivityIndicator() {
    if (timer_) timer_->invalidate();
}

void ActivityIndicator::setStyle(ActivityIndicatorStyle s) {
    style_ = s;
    setNeedsDisplay();
}

void ActivityIndicator::setHidesWhenStopped(bool h) {
    hidesWhenStopped_ = h;
    if (!animating_) setHidden(h);
}

void ActivityIndicator::startAnimating() {
    if (animating_) return;
    animating_ = true;
    setHidden(false);
    startTimer();
    setNeedsDisplay();
}

// Twelve ticks a second over twelve phases make one turn per second. The callbacks hold a weak
// pointer, so neither the timer nor the wake hook keeps the view alive. While the indicator is off
// screen, animating_ stays true and timer_ is null; that pair marks a paused spin that the hook
// may resume.
void ActivityIndicator::startTimer() {
    std::weak_ptr<View> weak = weak_from_this();
    if (weak.expired()) return;  // not owned by a shared_ptr: it cannot spin
    timer_ = RunLoop::main().scheduleTimer(1.0 / 12, true, [weak](Timer& t) {
        auto v = weak.lock();
        if (!v) return;
        auto* a = static_cast<ActivityIndicator*>(v.get());
        if (!a->isVisibleOnScreen()) {
            // Nobody sees it: stop ticking until the screen changes and it shows again.
            t.invalidate();
            a->timer_.reset();
            Animator::shared().addWakeHook([weak] {
                auto v2 = weak.lock();
                if (!v2) return false;
                auto* a2 = static_cast<ActivityIndicator*>(v2.get());
                // Stopped meanwhile, or already started again with a new timer: resuming here
                // would leave two timers advancing the same phase.
                if (!a2->animating_ || a2->timer_) return false;
                if (!a2->isVisibleOnScreen()) return true;
                a2->startTimer();
                return false;
            });
            return;
        }
        a->phase_ = (a->phase_ + 1) % 12;
        a->setNeedsDisplay();
    });
}

void ActivityIndicator::stopAnimating() {
    if (!animating_) return;
    animating_ = false;
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (hidesWhenStopped_) setHidden(true);
    setNeedsDisplay();
}

void ActivityIndicator::draw(gfx::Context& ctx, const Rect& r) {
    Point c{r.midX(), r.midY()};
    double R = std::min(r.width(), r.height()) / 2;
    bool gray = style_ == ActivityIndicatorStyle::Gray;
    double lw = style_ == ActivityIndicatorStyle::WhiteLarge ? 3.5 : 2.2;
    for (int i = 0; i < 12; ++i) {
        // Spoke 0 points straight up, because the quarter turn is subtracted from the angle.
        double ang = i / 12.0 * 2 * M_PI - M_PI / 2;
        // Counts how many ticks ago the bright spoke was at i. With phase_ 3, spoke 3 has age 0
        // and alpha 1, spoke 2 has age 1 and alpha 0.92, and spoke 4 has age 11 and alpha 0.15.
        // Adding 12 keeps the remainder from going negative.
        int age = (phase_ - i + 12) % 12;
        double a = animating_ ? 1.0 - age / 13.0 : 0.5;
        ctx.beginPath();
        ctx.moveTo({c.x + std::cos(ang) * R * 0.5, c.y + std::sin(ang) * R * 0.5});
        // The round cap adds half the line width, so the line stops that much early to stay within
        // R.
        ctx.lineTo({c.x + std::cos(ang) * (R - lw / 2), c.y + std::sin(ang) * (R - lw / 2)});
        ctx.setColor(gray ? Color{0.35, 0.35, 0.35, a} : Color{1, 1, 1, a});
        ctx.setLineWidth(lw);
        cairo_set_line_cap(ctx.cairo(), CAIRO_LINE_CAP_ROUND);
        ctx.stroke();
    }
}

// ---- Slider ----

Slider::Slider(const Rect& frame) : Control(frame) {}

// Needs min_ <= max_, as std::clamp requires. Sends no event, which is what lets volumeChanged()
// update sliders without calling setVolume() again.
void Slider::setValue(double v, bool) {
    v = std::clamp(v, min_, max_);
    if (v == value_) return;
    value_ = v;
    setNeedsDisplay();
}

void Slider::track(const Touch& t) {
    Point p = t.locationIn(this);
    // The centre of the 23-point knob travels from 11.5 to width - 11.5. At the default width of
    // 118 that is 95 points, so a touch at x = 59 gives (59 - 11.5) / 95 = 0.5. A slider no wider
    // than the knob yields the minimum.
    double w = bounds().width() - 23;
    double f = w > 0 ? std::clamp((p.x - 11.5) / w, 0.0, 1.0) : 0;
    double v = min_ + f * (max_ - min_);
    if (v != value_) {
        setValue(v);
        if (continuous_) sendActions(ValueChanged);
    }
}

void Slider::touchesBegan(const Touch& t) {
    Control::touchesBegan(t);
    track(t);
}

// Control::touchesMoved() is not called, so a drag changes the value but sends no drag events, and
// the highlight stays on until the touch ends.
void Slider::touchesMoved(const Touch& t) {
    track(t);
}

void Slider::touchesEnded(const Touch& t) {
    // Takes the final position first, so touch-up actions read the finished value.
    track(t);
    Control::touchesEnded(t);
    if (!continuous_) sendActions(ValueChanged);
}

void Slider::draw(gfx::Context& ctx, const Rect& r) {
    // An empty range would divide by zero; the knob then sits at the left end.
    double f = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
    double x0 = r.x() + 11.5, x1 = r.maxX() - 11.5;
    double tx = x0 + (x1 - x0) * f;
    Rect track(x0 - 4, r.midY() - 4.5, x1 - x0 + 8, 9);
    Rect left(track.x(), track.y(), tx - track.x(), track.height());
    Rect right(tx, track.y(), track.maxX() - tx, track.height());
    if (minTrack_)
        ctx.drawImage(minTrack_, left);
    else {
        // Both halves fill the same full rounded track, each clipped to its own side of the knob,
        // so the outer ends stay round and the joint under the knob is straight.
        ctx.save();
        ctx.clipToRect(left);
        ctx.beginPath();
        ctx.addRoundedRect(track, 4.5);
        ctx.fillLinearGradient(track.origin, Color::rgb(40, 100, 200), {track.x(), track.maxY()}, Color::rgb(110, 170, 250));
        ctx.restore();
    }
    if (maxTrack_)
        ctx.drawImage(maxTrack_, right);
    else {
        ctx.save();
        ctx.clipToRect(right);
        ctx.beginPath();
        ctx.addRoundedRect(track, 4.5);
        ctx.fillLinearGradient(track.origin, Color::rgb(170, 170, 170), {track.x(), track.maxY()}, Color::rgb(250, 250, 250));
        ctx.restore();
    }
    ctx.beginPath();
    ctx.addRoundedRect(track.insetBy(0.5, 0.5), 4);
    ctx.setColor(Color{0, 0, 0, 0.45});
    ctx.setLineWidth(1);
    ctx.stroke();
    Rect knob(tx - 11.5, r.midY() - 11.5, 23, 23);
    if (thumb_) {
        ctx.drawImage(thumb_, Rect(tx - thumb_->width() / 2.0, r.midY() - thumb_->height() / 2.0, thumb_->width(), thumb_->height()));
        return;
    }
    ctx.beginPath();
    ctx.addEllipse(knob.insetBy(0.5, 0.5));
    ctx.fillLinearGradient(knob.origin, Color::whiteColor(), {knob.x(), knob.maxY()}, Color::rgb(195, 195, 200));
    ctx.beginPath();
    ctx.addEllipse(knob.insetBy(0.5, 0.5));
    ctx.setColor(Color{0, 0, 0, 0.4});
    ctx.stroke();
}

// ---- VolumeView ----

namespace {
// The mutex guards get, set and plain, which may be used from different threads. views is not
// covered by it.
struct VolumeState {
    std::mutex m;
    std::function<double()> get;
    std::function<void(double)> set;
    double plain = 0.75;  // before an audio output binds itself
    std::set<VolumeView*> views;  // main loop only
};
// Allocated once and not freed, so it is still valid for a VolumeView destroyed during program
// exit.
VolumeState& vol() {
    static VolumeState* s = new VolumeState();
    return *s;
}
}  // namespace

VolumeView::VolumeView(const Rect& frame) : View(frame) {
    slider_ = std::make_shared<Slider>(Rect(0, 0, frame.width(), 23));
    slider_->setValue(volume());
    slider_->addAction(ValueChanged, [](Control& c) { VolumeView::setVolume(static_cast<Slider&>(c).value()); });
    addSubview(slider_);
    // Registers a raw pointer, so the destructor must remove it before volumeChanged() walks the
    // set again.
    vol().views.insert(this);
}

VolumeView::~VolumeView() { vol().views.erase(this); }

void VolumeView::layoutSubviews() {
    slider_->setFrame(Rect(0, std::round((frame().height() - 23) / 2), frame().width(), 23));
}

// Passing empty functions removes the binding, and volume() returns the plain value again.
void VolumeView::setVolumeBinding(std::function<double()> get, std::function<void(double)> set) {
    {
        std::lock_guard<std::mutex> l(vol().m);
        vol().get = std::move(get);
        vol().set = std::move(set);
    }
    volumeChanged();
}

double VolumeView::volume() {
    std::function<double()> g;
    {
        std::lock_guard<std::mutex> l(vol().m);
        // The function is copied under the lock and called after it is released: the mutex is not
        // recursive, so a getter that calls back into VolumeView would otherwise deadlock.
        g = vol().get;
        if (!g) return vol().plain;
    }
    return std::clamp(g(), 0.0, 1.0);
}

void VolumeView::setVolume(double v) {
    v = std::clamp(v, 0.0, 1.0);
    std::function<void(double)> s;
    {
        std::lock_guard<std::mutex> l(vol().m);
        s = vol().set;
        // The plain value is updated just while no setter is bound, so it keeps the last volume
        // set without one.
        if (!s) vol().plain = v;
    }
    if (s) s(v);
    volumeChanged();
}

void VolumeView::volumeChanged() {
    // The volume is read when the posted task runs, not when it is queued, so several quick
    // changes all end with the latest value on the sliders.
    postToMain([] {
        double v = volume();
        for (VolumeView* view : vol().views) view->slider()->setValue(v);
        NotificationCenter::defaultCenter().post(VolumeView::kVolumeChangedNotification);
    });
}

// ---- TextView ----

TextView::TextView(const Rect& frame) : ScrollView(frame) { setBackgroundColor(Color::whiteColor()); }

void TextView::setText(const std::string& t) {
    if (t == text_) return;
    text_ = t;
    updateContentSize();
    setNeedsDisplay();
}

void TextView::setFont(const Font& f) {
    font_ = f;
    updateContentSize();
    setNeedsDisplay();
}

void TextView::setFrame(const Rect& f) {
    // The base class must store the frame first: the wrapping width, and with it the content
    // height, is computed from frame().
    ScrollView::setFrame(f);
    updateContentSize();
}

// The text wraps inside margins of 8 points on each side: a frame 320 wide wraps at 304, and 16 is
// added back to the height. The lower limit of 1 keeps the wrapping width positive for a narrow or
// empty frame.
double TextView::contentHeight() const {
    return gfx::text::wrappedHeight(text_, font_, std::max(1.0, frame().width() - 16)) + 16;
}

void TextView::updateContentSize() { setContentSize({frame().width(), contentHeight()}); }

void TextView::draw(gfx::Context& ctx, const Rect&) {
    gfx::TextStyle st;
    st.font = font_;
    st.color = color_;
    st.alignment = align_;
    st.numberOfLines = 0;
    st.lineBreak = gfx::LineBreak::WordWrap;
    // Uses the full text height in content coordinates and ignores the rectangle passed in,
    // because the text may be taller than the frame and is scrolled.
    double h = contentHeight() - 16;
    gfx::text::draw(ctx, text_, Rect(8, 8, frame().width() - 16, h), st, false);
}

}  // namespace kvn::ui
