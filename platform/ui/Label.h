#pragma once
// A text label: font by name, colour, alignment, 1 to 5 (or unlimited) lines,
// tail truncation, and shrinking the font to fit the width. Vertically
// centred in its frame like the platform's. Takes no touches by default.
#include <string>

#include "platform/graphics/Text.h"
#include "platform/ui/View.h"

namespace kvn::ui {

using gfx::Font;
using gfx::LineBreak;
using gfx::TextAlignment;

// A label's whole look in one value, so that a screen describes a label in
// one line and names the looks it repeats:
//   const LabelStyle kArtist = LabelStyle("TrebuchetMS-Bold", 16).color(Color::whiteColor()).lines(2);
//   auto artist = std::make_shared<Label>(Rect(10, 5, 200, 40), kArtist, "Artist");
// The builders return a changed copy.
struct LabelStyle {
    Font font = Font::system(17);
    Color textColor = Color::black();
    TextAlignment alignment = TextAlignment::Left;
    int numberOfLines = 1;  // 0: no limit
    LineBreak lineBreak = LineBreak::TruncateTail;
    Color shadowColor = Color::clear();
    Size shadowOffset{0, -1};
    bool adjustsFontSizeToFitWidth = false;
    double minimumFontSize = 0;
    Color backgroundColor = Color::clear();

    LabelStyle() = default;
    explicit LabelStyle(const Font& f) : font(f) {}
    LabelStyle(const std::string& fontName, double size) : font(Font::named(fontName, size)) {}

    LabelStyle color(const Color& c) const { auto s = *this; s.textColor = c; return s; }
    LabelStyle align(TextAlignment a) const { auto s = *this; s.alignment = a; return s; }
    LabelStyle centered() const { return align(TextAlignment::Center); }
    LabelStyle lines(int n) const { auto s = *this; s.numberOfLines = n; return s; }
    LabelStyle breakMode(LineBreak m) const { auto s = *this; s.lineBreak = m; return s; }
    LabelStyle shadow(const Color& c, Size offset) const {
        auto s = *this; s.shadowColor = c; s.shadowOffset = offset; return s;
    }
    // Shrinks the font down to minSize to fit the width on one line.
    LabelStyle shrinkToFit(double minSize) const {
        auto s = *this; s.adjustsFontSizeToFitWidth = true; s.minimumFontSize = minSize; return s;
    }
    LabelStyle background(const Color& c) const { auto s = *this; s.backgroundColor = c; return s; }
    LabelStyle size(double pt) const { auto s = *this; s.font = font.withSize(pt); return s; }
};

class Label : public View {
public:
    explicit Label(const Rect& frame = Rect());
    Label(const Rect& frame, const LabelStyle& style, const std::string& text = std::string());

    // Applies every part of the look at once.
    void setStyle(const LabelStyle& s);

    const std::string& text() const { return text_; }
    virtual void setText(const std::string& t);
    const Font& font() const { return style_.font; }
    void setFont(const Font& f);
    const Color& textColor() const { return style_.color; }
    void setTextColor(const Color& c);
    void setHighlightedTextColor(const Color& c) { highlightedColor_ = c; hasHighlightedColor_ = true; }
    void setHighlighted(bool h);
    bool isHighlighted() const { return highlighted_; }
    TextAlignment textAlignment() const { return style_.alignment; }
    void setTextAlignment(TextAlignment a);
    int numberOfLines() const { return style_.numberOfLines; }
    void setNumberOfLines(int n);
    void setLineBreakMode(LineBreak m);
    void setAdjustsFontSizeToFitWidth(bool a);
    void setMinimumFontSize(double s);
    void setShadowColor(const Color& c) { shadow_ = c; setNeedsDisplay(); }
    void setShadowOffset(Size s) { shadowOffset_ = s; setNeedsDisplay(); }

    // The font size actually drawn (after shrinking to fit).
    double effectiveFontSize() const;
    // Size of the text when laid out in a box of the given width (all lines the label allows).
    Size sizeThatFits(Size s) const override;

    void draw(gfx::Context& ctx, const Rect& r) override;

private:
    std::string text_;
    gfx::TextStyle style_;
    Color highlightedColor_ = Color::whiteColor();
    bool hasHighlightedColor_ = false;
    bool highlighted_ = false;
    bool adjusts_ = false;
    double minFont_ = 0;
    Color shadow_ = Color::clear();
    Size shadowOffset_{0, -1};
};

using LabelRef = std::shared_ptr<Label>;

}  // namespace kvn::ui
