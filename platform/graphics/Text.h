#pragma once
// Text with Pango: fonts by the names the screens use, measuring, wrapping
// and tail truncation. Main loop only (Pango's font map is not shared across
// threads).
//
// Font names map to installed families that cover Cyrillic:
//   "TrebuchetMS", "TrebuchetMS-Bold"  -> PT Sans (regular / bold)
//   "Helvetica", "Helvetica-Bold"      -> Nimbus Sans (regular / bold)
//   system font (Font::system...)      -> Liberation Sans
// Any other name falls back to the system family, bold when it ends in "-Bold".
#include <cstddef>
#include <string>

#include "platform/graphics/Context.h"
#include "platform/graphics/Geometry.h"

namespace kvn::gfx {

struct Font {
    std::string family = "Liberation Sans";
    double size = 17;  // pixels (= points on our screen)
    bool bold = false;

    static Font named(const std::string& name, double size);
    static Font system(double size);
    static Font boldSystem(double size);
    Font withSize(double s) const { Font f = *this; f.size = s; return f; }
    bool operator==(const Font&) const = default;
};

enum class TextAlignment { Left, Center, Right };

enum class LineBreak {
    WordWrap,       // wraps at words, clips what does not fit
    TruncateTail,   // wraps up to the line limit, the last line ends in "…"
    Clip,
};

struct TextStyle {
    Font font;
    Color color = Color::black();
    TextAlignment alignment = TextAlignment::Left;
    int numberOfLines = 1;  // 0: no limit
    LineBreak lineBreak = LineBreak::TruncateTail;
};

namespace text {

// Width and height of the text on one line (no wrapping, no truncation).
Size sizeOfLine(const std::string& s, const Font& font);
// The height the text takes when wrapped at width, limited to maxLines (0: all).
double wrappedHeight(const std::string& s, const Font& font, double width, int maxLines = 0);
// Size (width = widest line) when wrapped at width.
Size wrappedSize(const std::string& s, const Font& font, double width, int maxLines = 0);
// Line height of the font (ascent + descent, as a label of one line measures).
double lineHeight(const Font& font);
// Number of lines the text takes when wrapped at width.
int lineCount(const std::string& s, const Font& font, double width);
// The text cut at the tail with "…" so that it fits width on one line (the
// text itself when it fits).
std::string truncateTail(const std::string& s, const Font& font, double width);
// The largest size <= font.size, not below minSize, at which the text fits
// width on one line (a label's adjustsFontSizeToFitWidth).
double fittingFontSize(const std::string& s, const Font& font, double width, double minSize);

// Draws the text inside rect, vertically centred like a label (top-aligned
// when it takes more than the rect's height is not possible: it is clipped).
// The text is rendered once into an image for its box (and the box's
// fraction of a pixel) and reused wherever the box is drawn later: moved by
// whole pixels or scaled by an animation (filtered), it is not laid out again.
void draw(Context& ctx, const std::string& s, const Rect& rect, const TextStyle& style, bool verticallyCentred = true);
// Drawn texts are kept as images (see draw) within this many bytes: a few
// screens' worth of labels.
constexpr size_t kTextCacheBudgetBytes = size_t(4) << 20;
// Bytes the kept images take now; and forgetting them all.
size_t cachedTextBytes();
void clearTextCache();

// Draws one line with its top-left at p (no truncation).
void drawAt(Context& ctx, const std::string& s, Point p, const Font& font, const Color& color);

}  // namespace text
}  // namespace kvn::gfx
