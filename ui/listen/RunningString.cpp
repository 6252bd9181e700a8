/*
 * Turns a line of text into one image and scrolls two adjacent copies of it across a black band.
 * setText() draws the image and lays out the copies, start() gives both the same endless leftward
 * motion, and stop() removes it. The animating_ flag records whether the strip should be running;
 * a text change, a return to the foreground and a touch all consult it.
 */
#include "ui/listen/RunningString.h"

#include <cmath>

#include "core/AppCore.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace kvn {

namespace {
const gfx::Font& stripFont() {
    static const gfx::Font f = gfx::Font::named("TrebuchetMS-Bold", 13);
    return f;
}
const ui::Color kTextColor{0.749, 0.749, 0.749, 1.0};
}  // namespace

RunningString::RunningString(const ui::Rect& frame, const std::string& text) : ui::View(frame) {
    setBackgroundColor(ui::Color::clear());
    backView_ = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 20));
    backView_->setBackgroundColor(ui::Color::black());
    backView_->setUserInteractionEnabled(false);
    // Added before setText() creates the two copies, so the black band lies behind them.
    addSubview(backView_);
    setText(text);
    if (AppCore::backgroundSupported())
        foreground_ = ObserverToken(ui::kApplicationWillEnterForegroundNotification, nullptr,
                                    [this] { returnedFromBackground(); });
}

void RunningString::attachToWindow(ui::Window* window) {
    if (!window || superview() == window) return;
    // Below the tab bar: the strip's clear lower part must not take the
    // touches of the navigation bar under it.
    window->insertSubview(shared_from_this(), 0);
}

// The result is never below 320, so two copies side by side cover the band throughout the motion.
// A 200-point text gives 320, and a 400-point text gives 440, the extra 40 separating its end from
// its next start.
double RunningString::imageWidthForTextWidth(double w) { return w < 310 ? 320 : w + 40; }

void RunningString::setText(const std::string& text) {
    // Read before stop() clears the flag; the scrolling is restarted at the end because distance
    // and duration both depend on the new width.
    const bool wasRunning = animating_;
    stop();
    text_ = text;
    ui::Size s = gfx::text::sizeOfLine(text, stripFont());
    s.width = imageWidthForTextWidth(s.width);
    size_ = s;
    stringImage_ = gfx::drawImageOfSize(int(std::ceil(s.width)), int(std::ceil(s.height)), [&](gfx::Context& ctx) {
        gfx::TextStyle style;
        style.font = stripFont();
        style.color = kTextColor;
        style.lineBreak = gfx::LineBreak::TruncateTail;
        gfx::text::draw(ctx, text, ui::Rect(0, 0, s.width, s.height), style, false);
    });
    const double w = stringImage_ ? stringImage_->width() : 0, h = stringImage_ ? stringImage_->height() : 0;
    if (st_) {
        st_->removeAllAnimations();
        nd_->removeAllAnimations();
        st_->setImage(stringImage_);
        nd_->setImage(stringImage_);
        st_->setFrame(ui::Rect(0, 0, w, h));
        nd_->setFrame(ui::Rect(st_->frame().size.width, 0, w, h));
    } else {
        st_ = std::make_shared<ui::ImageView>(stringImage_);
        nd_ = std::make_shared<ui::ImageView>(stringImage_);
        st_->setFrame(ui::Rect(0, 0, w, h));
        nd_->setFrame(ui::Rect(w, 0, w, h));
        addSubview(st_);
        addSubview(nd_);
    }
    if (wasRunning) start();
}

void RunningString::start() {
    st_->removeAllAnimations();
    nd_->removeAllAnimations();
    animating_ = true;
    const double w = st_->frame().size.width;
    st_->setFrame(ui::Rect(0, 0, w, st_->frame().size.height));
    nd_->setFrame(ui::Rect(w, 0, nd_->frame().size.width, nd_->frame().size.height));
    // Time grows with width, so every text moves at the same 25 points a second: 320 points take
    // 12.8 s, 440 take 17.6 s.
    const double duration = size_.width * kSecondsPerPoint;
    for (const auto& copy : {st_, nd_}) {
        // Each copy travels exactly one copy width to the left. At the end the second stands where
        // the first began, so the jump back to the start of the cycle is not seen.
        const ui::Point c = copy->center();
        copy->addRepeatingPositionAnimation(c, ui::Point(c.x - w, c.y), duration);
    }
}

void RunningString::stop() {
    animating_ = false;
    // The constructor reaches this through setText() before the copies exist, hence the null
    // checks.
    if (st_) st_->removeAllAnimations();
    if (nd_) nd_->removeAllAnimations();
}

void RunningString::returnedFromBackground() {
    if (animating_) start();
}

void RunningString::touchesEnded(const ui::Touch&) {
    if (animating_ && delegate_) delegate_->runningStringTouchEnded();
}

}  // namespace kvn
