/*
 * Builds, lays out and draws modal alerts, and keeps those on screen in one shared list inside one
 * shared window. show() appends the alert to the list and hides the older ones; a button tap goes
 * through pressButton() to dismiss(), which takes the alert off the list, fades it and then
 * uncovers the next one or closes the window. Two flags steer this: shown_ stays true until the
 * fade has ended, while dismissed_ is set at the start and is not cleared here, so an alert can be
 * shown only once. Measuring, layout and drawing share the same margins and line limits and must
 * change together.
 */
#include "platform/ui/AlertView.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Text.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"

namespace kvn::ui {

namespace {

constexpr double kWidth = 284;
constexpr double kButtonHeight = 43;

// The one window that holds the alerts: dims the screen and takes every touch.
class AlertWindow : public Window {
public:
    AlertWindow() { setWindowLevel(kWindowLevelAlert); }
    void draw(gfx::Context& ctx, const Rect& r) override {
        ctx.fillRect(r, Color{0, 0, 0, 0.45});
    }
};

// The alert window and the alerts on screen. Never destroyed: screens that
// go at exit (after main returns) still look for their alerts here.
std::shared_ptr<AlertWindow>& alertWindow() {
    static auto* w = new std::shared_ptr<AlertWindow>();
    return *w;
}

// Oldest first. The list holds owning references, so an alert stays alive while shown even if its
// creator keeps none.
std::vector<std::shared_ptr<AlertView>>& stack() {
    static auto* s = new std::vector<std::shared_ptr<AlertView>>();
    return *s;
}

gfx::Font titleFont() { return gfx::Font::boldSystem(18); }
gfx::Font messageFont() { return gfx::Font::system(16); }

class AlertButton : public Button {
public:
    bool cancel = false;
    AlertButton() : Button(ButtonType::Custom) { setTitleFont(gfx::Font::boldSystem(18)); }
    void draw(gfx::Context& ctx, const Rect& b) override {
        Rect box = b.insetBy(0.5, 0.5);
        Color top = cancel ? Color::rgb(120, 130, 160, 0.9) : Color::rgb(160, 170, 200, 0.9);
        Color bottom = cancel ? Color::rgb(40, 50, 80, 0.9) : Color::rgb(70, 80, 110, 0.9);
        if (isHighlighted()) {
            top = Color::rgb(150, 200, 255);
            bottom = Color::rgb(40, 110, 210);
        }
        ctx.beginPath();
        ctx.addRoundedRect(box, 6);
        ctx.fillLinearGradient(box.origin, top, {box.x(), box.maxY()}, bottom);
        // Gloss on the upper half.
        ctx.beginPath();
        ctx.addRoundedRect(Rect(box.x() + 1, box.y() + 1, box.width() - 2, box.height() / 2), 5);
        ctx.fillLinearGradient(box.origin, Color::white(1, 0.35), {box.x(), box.midY()}, Color::white(1, 0.08));
        ctx.beginPath();
        ctx.addRoundedRect(box, 6);
        ctx.setColor(Color{0, 0, 0, 0.5});
        ctx.setLineWidth(1);
        ctx.stroke();
        gfx::TextStyle st;
        st.font = titleFont();
        st.color = Color::whiteColor();
        st.alignment = gfx::TextAlignment::Center;
        gfx::TextStyle sh = st;
        sh.color = Color{0, 0, 0, 0.6};
        // The dark copy goes first and one point higher, so the white title looks engraved.
        gfx::text::draw(ctx, currentTitle(), b.insetBy(6, 0).offsetBy(0, -1), sh);
        gfx::text::draw(ctx, currentTitle(), b.insetBy(6, 0), st);
    }
};

}  // namespace

// The height of 100 is a placeholder; show() sets the real size. With a cancel title the others
// start at index 1, without one at index 0.
AlertView::AlertView(const std::string& title, const std::string& message, std::optional<std::string> cancel,
                     std::vector<std::string> others)
    : View(Rect(0, 0, kWidth, 100)), title_(title), message_(message) {
    if (cancel) {
        buttonTitles_.push_back(*cancel);
        cancelIndex_ = 0;
    }
    for (auto& o : others) buttonTitles_.push_back(o);
    rebuildButtons();
}

AlertView::~AlertView() = default;

void AlertView::setTitle(const std::string& t) {
    title_ = t;
    setNeedsLayout();
    setNeedsDisplay();
}

void AlertView::setMessage(const std::string& m) {
    if (m == message_) return;
    message_ = m;
    setNeedsLayout();
    setNeedsDisplay();
}

int AlertView::addButton(const std::string& title) {
    buttonTitles_.push_back(title);
    rebuildButtons();
    return (int)buttonTitles_.size() - 1;
}

std::string AlertView::buttonTitle(int index) const {
    if (index < 0 || index >= (int)buttonTitles_.size()) return "";
    return buttonTitles_[(size_t)index];
}

// Recreates every button, because each one fixes its index and cancel look when made. Pointers to
// earlier buttons no longer refer to what is on the alert.
void AlertView::rebuildButtons() {
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    for (size_t i = 0; i < buttonTitles_.size(); ++i) {
        auto b = std::make_shared<AlertButton>();
        b->cancel = (int)i == cancelIndex_;
        b->setTitle(buttonTitles_[i]);
        int index = (int)i;
        // Captures a plain this: the alert owns the button, so an owning capture would form a
        // cycle and neither would be freed.
        b->addAction(TouchUpInside, [this, index](Control&) { pressButton(index); });
        buttons_.push_back(b);
        addSubview(b);
    }
    setNeedsLayout();
}

// The limits of 3 and 8 lines and the gap of 8 after each text match draw(); an empty text takes
// no space at all.
double AlertView::textHeight(double width) const {
    double h = 0;
    if (!title_.empty()) h += gfx::text::wrappedHeight(title_, titleFont(), width, 3) + 8;
    if (!message_.empty()) h += gfx::text::wrappedHeight(message_, messageFont(), width, 8) + 8;
    return h;
}

Size AlertView::alertSize() {
    double h = 16 + textHeight(kWidth - 24);
    size_t n = buttonTitles_.size();
    // Two buttons share one row, any other number is stacked: 2 buttons add 51, 3 add 153. With no
    // text and no buttons the sum is 24, which the minimum raises to 60.
    if (n == 2)
        h += kButtonHeight + 8;
    else if (n > 0)
        h += n * (kButtonHeight + 8);
    h += 8;
    return {kWidth, std::max(h, 60.0)};
}

void AlertView::layoutSubviews() {
    Size s = alertSize();
    // The extra 4 here leaves 12 below the last button. With two buttons and text height t, they
    // end at t + 63 in a box of t + 75.
    double top = 16 + textHeight(s.width - 24) + 4;
    size_t n = buttons_.size();
    if (n == 2) {
        // At the standard width of 284 each button is 126 wide: the left one spans 12 to 138, the
        // right one 146 to 272.
        double w = (s.width - 24 - 8) / 2;
        // The cancel button sits on the left.
        buttons_[0]->setFrame(Rect(12, top, w, kButtonHeight));
        buttons_[1]->setFrame(Rect(12 + w + 8, top, w, kButtonHeight));
    } else {
        // Cancel last when stacked, as the platform does.
        double y = top;
        for (size_t i = 0; i < n; ++i) {
            // Only the position changes, not the index: with cancel at 0 and two others, the order
            // from the top is 1, 2, 0. A lone cancel button is placed by this loop.
            if ((int)i == cancelIndex_ && n > 1) continue;
            buttons_[i]->setFrame(Rect(12, y, s.width - 24, kButtonHeight));
            y += kButtonHeight + 8;
        }
        if (cancelIndex_ >= 0 && n > 1) buttons_[(size_t)cancelIndex_]->setFrame(Rect(12, y, s.width - 24, kButtonHeight));
    }
    // New text or buttons can change the height while the alert is up, so it is centred again,
    // without animation even if the caller is inside an animation block.
    if (shown_) {
        Rect f(std::round((kScreenWidth - s.width) / 2), std::round((kScreenHeight - s.height) / 2) - 10, s.width, s.height);
        if (f != frame()) Animation::withoutAnimation([&] { setFrame(f); });
    }
}

void AlertView::draw(gfx::Context& ctx, const Rect& b) {
    Rect box = b.insetBy(1, 1);
    ctx.beginPath();
    ctx.addRoundedRect(box, 10);
    ctx.fillLinearGradient(box.origin, Color::rgb(40, 52, 92, 0.92), {box.x(), box.maxY()}, Color::rgb(12, 18, 40, 0.92));
    ctx.beginPath();
    ctx.addRoundedRect(box, 10);
    ctx.setColor(Color::white(1, 0.85));
    ctx.setLineWidth(2);
    ctx.stroke();
    // A glossy arc over the top.
    ctx.save();
    ctx.beginPath();
    ctx.addRoundedRect(box.insetBy(2, 2), 8);
    // The ellipse is 60 wider than the box on each side and starts 80 above it, so only its lowest
    // 40 points fall inside; the clip cuts off the rest.
    ctx.clip();
    ctx.beginPath();
    ctx.addEllipse(Rect(box.x() - 60, box.y() - 80, box.width() + 120, 120));
    ctx.fillLinearGradient(box.origin, Color::white(1, 0.22), {box.x(), box.y() + 40}, Color::white(1, 0.05));
    ctx.restore();
    double w = b.width() - 24;
    double y = b.y() + 16;
    gfx::TextStyle st;
    st.color = Color::whiteColor();
    st.alignment = gfx::TextAlignment::Center;
    gfx::TextStyle sh = st;
    sh.color = Color{0, 0, 0, 0.7};
    if (!title_.empty()) {
        st.font = sh.font = titleFont();
        st.numberOfLines = sh.numberOfLines = 3;
        double h = gfx::text::wrappedHeight(title_, st.font, w, 3);
        gfx::text::draw(ctx, title_, Rect(b.x() + 12, y - 1, w, h), sh, false);
        gfx::text::draw(ctx, title_, Rect(b.x() + 12, y, w, h), st, false);
        y += h + 8;
    }
    if (!message_.empty()) {
        st.font = sh.font = messageFont();
        st.numberOfLines = sh.numberOfLines = 8;
        double h = gfx::text::wrappedHeight(message_, st.font, w, 8);
        gfx::text::draw(ctx, message_, Rect(b.x() + 12, y - 1, w, h), sh, false);
        gfx::text::draw(ctx, message_, Rect(b.x() + 12, y, w, h), st, false);
    }
}

void AlertView::show() {
    if (shown_ || dismissed_) return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    auto& w = alertWindow();
    if (!w) w = std::make_shared<AlertWindow>();
    // Runs before the new alert is appended, so that one stays visible.
    for (auto& a : stack()) a->setHidden(true);
    stack().push_back(self);
    shown_ = true;
    Size s = alertSize();
    setFrame(Rect(std::round((kScreenWidth - s.width) / 2), std::round((kScreenHeight - s.height) / 2) - 10, s.width, s.height));
    setNeedsLayout();
    w->addSubview(self);
    w->setHidden(false);
    w->makeVisible();
    // The platform's pop-in: from a little larger, fading in.
    Animation::withoutAnimation([&] {
        // Starting values, set with animation suppressed so that they apply at once; the block
        // below then animates from them.
        setScale(1.1);
        setAlpha(0);
    });
    Animation::animate(0.2, [&] {
        setScale(1.0);
        setAlpha(1);
    });
}

void AlertView::pressButton(int index) {
    if (!shown_ || dismissed_) return;
    // dismiss() drops the list's reference and the delegate may drop its own, so this one keeps
    // the alert alive until the call returns.
    auto keep = shared_from_this();
    if (delegate_) delegate_->alertViewClickedButton(this, index);
    // If the delegate already dismissed the alert in the clicked call, this returns at once and
    // the delegate's index stands.
    dismiss(index, true);
}

void AlertView::dismiss(int index, bool animated) {
    if (dismissed_) return;
    // Set before the delegate is called, so a dismiss() from inside alertViewWillDismiss does
    // nothing.
    dismissed_ = true;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (delegate_) delegate_->alertViewWillDismiss(this, index);
    auto& st = stack();
    // Leaves the list before the fade, so visibleAlerts() no longer reports it and finish finds
    // the next alert at the back.
    st.erase(std::remove(st.begin(), st.end(), self), st.end());
    // Owns a reference to the alert, which keeps it alive through the fade. The delegate is read
    // when this runs, so one cleared during the fade is not called.
    auto finish = [self, index] {
        self->removeFromSuperview();
        self->shown_ = false;
        auto& stk = stack();
        if (!stk.empty()) {
            stk.back()->setHidden(false);
        } else if (auto& w = alertWindow()) {
            w->close();
        }
        if (self->delegate_) self->delegate_->alertViewDidDismiss(self.get(), index);
        if (self->onDismiss) {
            // Moved out and cleared before the call, so the function runs once and may itself
            // assign a new onDismiss.
            auto cb = std::move(self->onDismiss);
            self->onDismiss = nullptr;
            cb(index);
        }
    };
    if (!shown_) {
        // Never shown: report the dismissal all the same.
        finish();
        return;
    }
    // The completion ignores its flag, so an interrupted fade still finishes. Without animation,
    // or off screen, the did-dismiss calls come before dismiss() returns.
    if (animated && isVisibleOnScreen()) {
        Animation::animate(0.2, [&] { setAlpha(0); }, [finish](bool) { finish(); });
    } else {
        finish();
    }
}

// Returns a copy, so a caller can dismiss alerts while looping over it.
std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return stack(); }

void AlertView::resetAll() {
    for (auto& a : stack()) {
        // Others may still hold these alerts; the flag turns a later show(), press or dismiss() on
        // them into a no-op.
        a->dismissed_ = true;
        a->shown_ = false;
        a->onDismiss = nullptr;
        a->delegate_ = nullptr;
    }
    stack().clear();
    alertWindow().reset();
}

std::shared_ptr<AlertView> AlertView::topAlert() { return stack().empty() ? nullptr : stack().back(); }

}  // namespace kvn::ui
