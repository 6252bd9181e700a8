/*
 * Draws a button and keeps its look per control state. Setters store an image, background, title
 * or colour under one state and request a redraw; getters and draw() read them back through
 * lookup(), which falls back to the Normal entry. draw() works out the state once from the flags
 * inherited from Control, then paints body, background, image, title and touch glow in that order,
 * so later parts cover earlier ones.
 */
#include "platform/ui/Button.h"

#include <cmath>

namespace kvn::ui {

Button::Button(ButtonType type, const Rect& frame) : Control(frame), type_(type) {
    // The rounded kind also gets a Highlighted colour, because its body turns blue while pressed
    // and the blue Normal title would be hard to read on it.
    if (type == ButtonType::RoundedRect) {
        colors_[ControlState::Normal] = Color::rgb(50, 79, 133);
        colors_[ControlState::Highlighted] = Color::whiteColor();
    } else {
        colors_[ControlState::Normal] = Color::whiteColor();
    }
    if (type == ButtonType::InfoLight && frame.isEmpty()) setFrame(Rect(0, 0, 18, 19));
}

// An entry that exists wins even if it holds a null image or an empty string, so storing one for a
// state hides that part instead of falling back. With just a Normal title set, asking for Disabled
// returns the Normal one; with nothing set the result is T{}.
template <class T>
T Button::lookup(const std::map<ControlState, T>& m, ControlState s) const {
    auto it = m.find(s);
    if (it != m.end()) return it->second;
    it = m.find(ControlState::Normal);
    return it != m.end() ? it->second : T{};
}

void Button::setImage(const ImageRef& img, ControlState s) {
    images_[s] = img;
    setNeedsDisplay();
}
void Button::setBackgroundImage(const ImageRef& img, ControlState s) {
    backgrounds_[s] = img;
    setNeedsDisplay();
}
void Button::setTitle(const std::string& t, ControlState s) {
    titles_[s] = t;
    setNeedsDisplay();
}
void Button::setTitleColor(const Color& c, ControlState s) {
    colors_[s] = c;
    setNeedsDisplay();
}

ImageRef Button::imageForState(ControlState s) const { return lookup(images_, s); }
ImageRef Button::backgroundImageForState(ControlState s) const { return lookup(backgrounds_, s); }
std::string Button::titleForState(ControlState s) const { return lookup(titles_, s); }

// The first matching flag wins: a selected button under a finger reports Highlighted, so its
// Selected entries show again once the highlight is gone.
ControlState Button::state() const {
    if (!isEnabled()) return ControlState::Disabled;
    if (isHighlighted()) return ControlState::Highlighted;
    if (isSelected()) return ControlState::Selected;
    return ControlState::Normal;
}

ImageRef Button::currentImage() const { return imageForState(state()); }
std::string Button::currentTitle() const { return titleForState(state()); }

void Button::draw(gfx::Context& ctx, const Rect& r) {
    ControlState s = state();
    bool pressed = s == ControlState::Highlighted;
    if (type_ == ButtonType::RoundedRect) {
        Rect box = r.insetBy(0.5, 0.5);
        ctx.beginPath();
        ctx.addRoundedRect(box, 9);
        if (pressed)
            ctx.fillLinearGradient(box.origin, Color::rgb(5, 140, 245), {box.x(), box.maxY()}, Color::rgb(1, 93, 230));
        else
            ctx.fillLinearGradient(box.origin, Color::whiteColor(), {box.x(), box.maxY()}, Color::rgb(236, 236, 236));
        ctx.beginPath();
        ctx.addRoundedRect(box, 9);
        ctx.setColor(Color::rgb(140, 140, 150));
        ctx.setLineWidth(1);
        ctx.stroke();
    } else if (type_ == ButtonType::InfoLight) {
        Rect c(r.midX() - 8, r.midY() - 8, 16, 16);
        ctx.beginPath();
        ctx.addEllipse(c);
        ctx.setColor(Color::white(1, pressed ? 0.6 : 1));
        ctx.setLineWidth(1.6);
        ctx.stroke();
        gfx::TextStyle st;
        st.font = gfx::Font{"Liberation Serif", 13, true};
        st.color = Color::white(1, pressed ? 0.6 : 1);
        st.alignment = TextAlignment::Center;
        gfx::text::draw(ctx, "i", c, st);
    }
    Rect content(r.x() + insets_.left, r.y() + insets_.top, r.width() - insets_.left - insets_.right,
                 r.height() - insets_.top - insets_.bottom);
    ImageRef bg = backgroundImageForState(s);
    if (bg) {
        ctx.drawImage(bg, r);
        // Without a Highlighted entry the fallback shows the same picture pressed and unpressed,
        // so the dark overlay is what marks the press.
        if (pressed && adjustsImage_ && !backgrounds_.count(ControlState::Highlighted)) {
            ctx.save();
            ctx.clipToRect(r);
            ctx.fillRect(r, Color{0, 0, 0, 0.3});
            ctx.restore();
        }
    }
    ImageRef img = imageForState(s);
    std::string title = titleForState(s);
    double imgW = img ? img->width() : 0;
    if (img) {
        // Width and height are capped separately: a 60x20 image in a content area 40 points wide
        // is drawn 40x20.
        double w = std::min<double>(img->width(), content.width()), h = std::min<double>(img->height(), content.height());
        double x = title.empty() ? std::round(content.midX() - w / 2) : content.x() + 4;
        Rect dst(x, std::round(content.midY() - h / 2), w, h);
        ctx.drawImage(img, dst, !isEnabled() ? 0.5 : 1.0);
        if (pressed && adjustsImage_ && !images_.count(ControlState::Highlighted)) {
            // Darken the image's own pixels only.
            ctx.fillImageMask(img, dst, Color{0, 0, 0, 0.35});
        }
    }
    if (!title.empty()) {
        gfx::TextStyle st;
        st.font = font_;
        st.color = lookup(colors_, s);
        // This also applies to a colour set for Disabled itself, so an opaque one is drawn at
        // alpha 0.5.
        if (!isEnabled()) st.color = st.color.withAlpha(st.color.a * 0.5);
        st.alignment = align_;
        Rect tr = content;
        // The 8 points are the 4 left of the image plus a gap of 4: a 20-point image covers 4 to
        // 24 and the title area starts at 28.
        if (img) tr = Rect(content.x() + imgW + 8, content.y(), content.width() - imgW - 8, content.height());
        if (!shadow_.isClear()) {
            gfx::TextStyle sh = st;
            sh.color = shadow_;
            gfx::text::draw(ctx, title, tr.offsetBy(0, -1), sh);
        }
        gfx::text::draw(ctx, title, tr, st);
    }
    if (pressed && showsTouch_) {
        ctx.beginPath();
        ctx.addEllipse(Rect(r.midX() - 20, r.midY() - 20, 40, 40));
        ctx.fillLinearGradient({r.midX(), r.midY() - 20}, Color::white(1, 0.6), {r.midX(), r.midY() + 20}, Color::white(1, 0.1));
    }
}

}  // namespace kvn::ui
