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

class Label : public View {
public:
    explicit Label(const Rect& frame = Rect());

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
