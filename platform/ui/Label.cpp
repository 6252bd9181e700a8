/*
 * Draws a text with an optional shadow, a highlight colour and shrinking to the width. The look is
 * held in style_, with the shadow, shrink and highlight settings beside it. Setters store a value
 * and ask for a redraw; draw then works out the final style from the current settings, so no
 * shrunk size is kept between draws.
 */
#include "platform/ui/Label.h"

namespace kvn::ui {

// The delegated constructor turns touches off and sets defaults first, so setStyle has to come
// after it to win.
Label::Label(const Rect& frame, const LabelStyle& style, const std::string& text) : Label(frame) {
    setStyle(style);
    setText(text);
}

void Label::setStyle(const LabelStyle& s) {
    style_.font = s.font;
    style_.color = s.textColor;
    style_.alignment = s.alignment;
    style_.numberOfLines = s.numberOfLines;
    style_.lineBreak = s.lineBreak;
    shadow_ = s.shadowColor;
    shadowOffset_ = s.shadowOffset;
    adjusts_ = s.adjustsFontSizeToFitWidth;
    minFont_ = s.minimumFontSize;
    setBackgroundColor(s.backgroundColor);
    setNeedsDisplay();
}

Label::Label(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    style_.font = Font::system(17);
    style_.numberOfLines = 1;
    style_.lineBreak = LineBreak::TruncateTail;
}

void Label::setText(const std::string& t) {
    if (t == text_) return;
    text_ = t;
    setNeedsDisplay();
}

void Label::setFont(const Font& f) {
    if (f == style_.font) return;
    style_.font = f;
    setNeedsDisplay();
}

void Label::setTextColor(const Color& c) {
    if (c == style_.color) return;
    style_.color = c;
    setNeedsDisplay();
}

void Label::setHighlighted(bool h) {
    if (h == highlighted_) return;
    highlighted_ = h;
    if (hasHighlightedColor_) setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment a) {
    if (a == style_.alignment) return;
    style_.alignment = a;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int n) {
    if (n == style_.numberOfLines) return;
    style_.numberOfLines = n;
    setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreak m) {
    style_.lineBreak = m;
    setNeedsDisplay();
}

void Label::setAdjustsFontSizeToFitWidth(bool a) {
    adjusts_ = a;
    setNeedsDisplay();
}

void Label::setMinimumFontSize(double s) {
    minFont_ = s;
    setNeedsDisplay();
}

double Label::effectiveFontSize() const {
    // Shrinking applies to a single line; with a limit of 0 or 2 lines the font keeps its size.
    if (!adjusts_ || style_.numberOfLines != 1 || text_.empty()) return style_.font.size;
    // Without a minimum above 0 the font's own size is the lower bound, which leaves no room to
    // shrink.
    double minSize = minFont_ > 0 ? minFont_ : style_.font.size;
    return gfx::text::fittingFontSize(text_, style_.font, frame().width(), minSize);
}

Size Label::sizeThatFits(Size s) const {
    // One line is measured at the full font size, even when draw would shrink it.
    if (style_.numberOfLines == 1) return gfx::text::sizeOfLine(text_, style_.font);
    return gfx::text::wrappedSize(text_, style_.font, s.width > 0 ? s.width : frame().width(), style_.numberOfLines);
}

void Label::draw(gfx::Context& ctx, const Rect& r) {
    if (text_.empty()) return;
    // Works on a copy, or the shrunk size would become the starting size of the next draw.
    gfx::TextStyle st = style_;
    st.font.size = effectiveFontSize();
    if (highlighted_ && hasHighlightedColor_) st.color = highlightedColor_;
    if (!shadow_.isClear()) {
        // The shadow is drawn first so that the text lies over it.
        gfx::TextStyle sh = st;
        sh.color = shadow_;
        gfx::text::draw(ctx, text_, r.offsetBy(shadowOffset_.width, shadowOffset_.height), sh);
    }
    gfx::text::draw(ctx, text_, r, st);
}

}  // namespace kvn::ui
