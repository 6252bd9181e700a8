#include "platform/graphics/Text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace kvn::gfx {

Font Font::named(const std::string& name, double size) {
    Font f;
    f.size = size;
    bool bold = name.size() > 5 && name.compare(name.size() - 5, 5, "-Bold") == 0;
    std::string base = bold ? name.substr(0, name.size() - 5) : name;
    if (base == "TrebuchetMS")
        f.family = "PT Sans";
    else if (base == "Helvetica" || base == "HelveticaNeue" || base == "Arial")
        f.family = "Nimbus Sans";
    else
        f.family = "Liberation Sans";
    f.bold = bold;
    return f;
}

Font Font::system(double size) { return Font{"Liberation Sans", size, false}; }
Font Font::boldSystem(double size) { return Font{"Liberation Sans", size, true}; }

namespace {

// One measuring context and one reusable layout: creating Pango contexts per
// call costs more than the layout work itself.
std::string fontKey(const Font& f) {
    char size[32];
    std::snprintf(size, sizeof size, "|%d|%.3f", f.bold ? 1 : 0, f.size);
    return f.family + size;
}

struct Shared {
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;
    std::unordered_map<std::string, PangoFontDescription*> descs;

    Shared() {
        fontMap = pango_cairo_font_map_new();
        context = pango_font_map_create_context(fontMap);
        cairo_font_options_t* fo = cairo_font_options_create();
        // Unhinted metrics: measuring gives the same widths as drawing at any scale.
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, fo);
        cairo_font_options_destroy(fo);
        layout = pango_layout_new(context);
    }

    // One description per face and size, made once: Pango then finds its
    // fonts in the font map's caches instead of asking fontconfig again.
    PangoFontDescription* desc(const Font& f) {
        std::string key = fontKey(f);
        auto it = descs.find(key);
        if (it != descs.end()) return it->second;
        PangoFontDescription* d = pango_font_description_new();
        pango_font_description_set_family(d, f.family.c_str());
        pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_absolute_size(d, std::max(1.0, f.size) * PANGO_SCALE);
        descs.emplace(key, d);
        return d;
    }
};

Shared& shared() {
    static Shared* s = new Shared();  // lives for the process
    return *s;
}

std::string sanitize(const std::string& s) {
    // Pango rejects invalid UTF-8; show what is valid.
    if (g_utf8_validate(s.data(), (gssize)s.size(), nullptr)) return s;
    gchar* v = g_utf8_make_valid(s.data(), (gssize)s.size());
    std::string out(v);
    g_free(v);
    return out;
}

PangoLayout* prepare(PangoLayout* layout, const std::string& s, const Font& font, double width, int maxLines,
                     bool ellipsize) {
    pango_layout_set_font_description(layout, shared().desc(font));
    std::string t = sanitize(s);
    pango_layout_set_text(layout, t.c_str(), (int)t.size());
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    if (width > 0) {
        pango_layout_set_width(layout, (int)std::lround(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
        pango_layout_set_width(layout, -1);
    }
    if (ellipsize && width > 0) {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_height(layout, maxLines > 0 ? -maxLines : -1000);
    } else {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
        pango_layout_set_height(layout, -1);
    }
    return layout;
}

double heightOfLines(PangoLayout* layout, int maxLines) {
    int n = pango_layout_get_line_count(layout);
    if (maxLines <= 0 || n <= maxLines) {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        return logical.height / (double)PANGO_SCALE;
    }
    // Height up to the bottom of line maxLines.
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    double bottom = 0;
    int i = 0;
    do {
        int y0, y1;
        pango_layout_iter_get_line_yrange(it, &y0, &y1);
        bottom = y1 / (double)PANGO_SCALE;
        ++i;
    } while (i < maxLines && pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return bottom;
}

// Measurements already made: screens measure the same texts again on every
// layout pass, and a Pango layout costs far more than a lookup. Cleared
// whole when full; a few thousand short texts are a small price.
struct Measures {
    std::unordered_map<std::string, Size> sizes;
    static constexpr size_t kMaxEntries = 2048;
    template <class F>
    Size get(std::string key, F&& measure) {
        auto it = sizes.find(key);
        if (it != sizes.end()) return it->second;
        if (sizes.size() >= kMaxEntries) sizes.clear();
        Size v = measure();
        sizes.emplace(std::move(key), v);
        return v;
    }
};

Measures& measures() {
    static Measures* m = new Measures();  // lives for the process
    return *m;
}

Size measureLine(const std::string& s, const Font& font) {
    PangoLayout* l = prepare(shared().layout, s, font, -1, 1, false);
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    return {std::ceil(logical.width / (double)PANGO_SCALE), std::ceil(logical.height / (double)PANGO_SCALE)};
}

std::string measureKey(char kind, const std::string& s, const Font& font, double width, int maxLines) {
    char head[64];
    std::snprintf(head, sizeof head, "%c|%.3f|%d|", kind, width, maxLines);
    return head + fontKey(font) + "\n" + s;
}

}  // namespace

namespace text {

Size sizeOfLine(const std::string& s, const Font& font) {
    return measures().get(measureKey('l', s, font, 0, 1), [&] { return measureLine(s, font); });
}

double lineHeight(const Font& font) {
    return sizeOfLine("Ag", font).height;
}

double wrappedHeight(const std::string& s, const Font& font, double width, int maxLines) {
    return wrappedSize(s, font, width, maxLines).height;
}

Size wrappedSize(const std::string& s, const Font& font, double width, int maxLines) {
    if (s.empty()) return {0, 0};
    return measures().get(measureKey('w', s, font, width, maxLines), [&] {
        PangoLayout* l = prepare(shared().layout, s, font, width, maxLines, false);
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        return Size{std::ceil(logical.width / (double)PANGO_SCALE), std::ceil(heightOfLines(l, maxLines))};
    });
}

int lineCount(const std::string& s, const Font& font, double width) {
    if (s.empty()) return 0;
    return (int)measures().get(measureKey('n', s, font, width, 0), [&] {
        PangoLayout* l = prepare(shared().layout, s, font, width, 0, false);
        return Size{(double)pango_layout_get_line_count(l), 0};
    }).width;
}

std::string truncateTail(const std::string& s, const Font& font, double width) {
    if (sizeOfLine(s, font).width <= width) return s;
    std::string t = sanitize(s);
    const std::string ell = "\xE2\x80\xA6";
    // Binary search on the number of characters kept (candidates are not
    // worth remembering).
    glong n = g_utf8_strlen(t.c_str(), -1);
    glong lo = 0, hi = n;
    while (lo < hi) {
        glong mid = (lo + hi + 1) / 2;
        const char* end = g_utf8_offset_to_pointer(t.c_str(), mid);
        std::string cand(t.c_str(), end);
        if (measureLine(cand + ell, font).width <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    const char* end = g_utf8_offset_to_pointer(t.c_str(), lo);
    std::string kept(t.c_str(), end);
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    return kept + ell;
}

double fittingFontSize(const std::string& s, const Font& font, double width, double minSize) {
    if (width <= 0) return font.size;
    return measures().get(measureKey('f', s, font, width, (int)std::lround(minSize * 1000)), [&] {
        double size = font.size;
        double w = sizeOfLine(s, font).width;
        if (w <= width) return Size{size, 0};
        // Width scales nearly linearly with size; refine downwards by half points.
        size = std::max(minSize, std::floor(font.size * width / w * 2) / 2);
        while (size > minSize && measureLine(s, font.withSize(size)).width > width) size -= 0.5;
        return Size{std::max(size, minSize), 0};
    }).width;
}

}  // namespace text

namespace {

// A laid-out text placed in its box: the shared layout holds it until the
// next call that prepares the layout.
struct Placement {
    PangoLayout* layout = nullptr;
    int maxLines = 0;
    bool ellipsize = false;
    double xOff = 0;   // from the box's left edge (single unwrapped line)
    double y = 0;      // top of the text, from the box's top edge
    double h = 0;      // height of the lines drawn
    // What drawing may paint, from the box's top edge: the labels clip
    // nothing vertically but their bounds; horizontally they clip.
    double clipTop() const { return std::min(y, 0.0) - 1; }
    double clipHeight(double boxHeight) const { return std::max(h, boxHeight) + 2; }
};

Placement place(const std::string& s, Size box, const TextStyle& style, bool verticallyCentred) {
    Placement p;
    PangoLayout* l = p.layout = shared().layout;
    p.maxLines = style.numberOfLines;
    p.ellipsize = style.lineBreak == LineBreak::TruncateTail;
    if (p.maxLines == 1) {
        // One line: never wrap.
        prepare(l, s, style.font, box.width, 1, p.ellipsize);
        if (!p.ellipsize) {
            pango_layout_set_width(l, -1);
        } else {
            pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_height(l, -1);
        }
    } else {
        prepare(l, s, style.font, box.width, p.maxLines, p.ellipsize);
    }
    switch (style.alignment) {
        case TextAlignment::Left: pango_layout_set_alignment(l, PANGO_ALIGN_LEFT); break;
        case TextAlignment::Center: pango_layout_set_alignment(l, PANGO_ALIGN_CENTER); break;
        case TextAlignment::Right: pango_layout_set_alignment(l, PANGO_ALIGN_RIGHT); break;
    }
    // With no width (single unellipsized line) alignment needs an explicit offset.
    p.h = heightOfLines(l, p.maxLines);
    if (pango_layout_get_width(l) < 0) {
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        double w = logical.width / (double)PANGO_SCALE;
        if (style.alignment == TextAlignment::Center) p.xOff = (box.width - w) / 2;
        if (style.alignment == TextAlignment::Right) p.xOff = box.width - w;
    }
    if (verticallyCentred) p.y = std::floor((box.height - p.h) / 2);
    return p;
}

bool translationOnly(const cairo_matrix_t& m) { return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0; }

// Pango needs the target's transform only when it scales or turns: a changed
// context makes it look its fonts up again, so a plain target leaves the
// context as it is. A transform given is taken back when this goes.
class TargetTransform {
public:
    TargetTransform(cairo_t* cr, PangoLayout* l) : layout_(l) {
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        transformed_ = !translationOnly(m);
        if (transformed_) {
            pango_cairo_update_context(cr, pango_layout_get_context(l));
            pango_layout_context_changed(l);
        }
    }
    ~TargetTransform() {
        if (transformed_) {
            pango_context_set_matrix(pango_layout_get_context(layout_), nullptr);
            pango_layout_context_changed(layout_);
        }
    }
    TargetTransform(const TargetTransform&) = delete;
    TargetTransform& operator=(const TargetTransform&) = delete;

private:
    PangoLayout* layout_;
    bool transformed_ = false;
};

// Paints a placed text with its box at rect's origin.
void paint(Context& ctx, const Placement& p, const Rect& rect, const Color& color) {
    cairo_t* cr = ctx.cairo();
    PangoLayout* l = p.layout;
    const double y = rect.y() + p.y;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.x() - 1, rect.y() + p.clipTop(), rect.width() + 2, p.clipHeight(rect.height()));
    cairo_clip(cr);
    ctx.setColor(color);
    cairo_move_to(cr, rect.x() + p.xOff, y);
    TargetTransform transform(cr, l);
    if (p.maxLines > 0 && pango_layout_get_line_count(l) > p.maxLines && !p.ellipsize) {
        // Draw only the first maxLines lines.
        PangoLayoutIter* it = pango_layout_get_iter(l);
        int i = 0;
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
            PangoRectangle lr;
            pango_layout_iter_get_line_extents(it, nullptr, &lr);
            int baseline = pango_layout_iter_get_baseline(it);
            cairo_move_to(cr, rect.x() + p.xOff + lr.x / (double)PANGO_SCALE, y + baseline / (double)PANGO_SCALE);
            pango_cairo_show_layout_line(cr, line);
            ++i;
        } while (i < p.maxLines && pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
    } else {
        pango_cairo_show_layout(cr, l);
    }
    cairo_restore(cr);
}

void drawDirect(Context& ctx, const std::string& s, const Rect& rect, const TextStyle& style, bool verticallyCentred) {
    paint(ctx, place(s, rect.size, style, verticallyCentred), rect, style.color);
}

// Rendered text, reused while a label draws the same text in the same box,
// wherever the box is and however it is scaled: laying out and rasterising
// glyphs costs far more than copying the pixels. Bounded by entries and by
// the bytes of its images, least recently used first out.
struct TextCache {
    struct Entry {
        ImageRef image;
        double dx = 0, dy = 0;   // image origin from the box's origin
        size_t bytes = 0;
        Point fraction;          // of a pixel, where the box lay on the target it was drawn for
    };
    using Item = std::pair<std::string, Entry>;
    std::list<Item> lru;
    std::unordered_map<std::string, std::list<Item>::iterator> map;
    size_t bytes = 0;
    static constexpr size_t kMaxEntries = 400;
    static constexpr size_t kMaxBytes = text::kTextCacheBudgetBytes;

    const Entry* find(const std::string& k) {
        auto it = map.find(k);
        if (it == map.end()) return nullptr;
        lru.splice(lru.begin(), lru, it->second);
        return &it->second->second;
    }
    const Entry* put(const std::string& k, Entry e) {
        if (auto it = map.find(k); it != map.end()) erase(it->second);
        bytes += e.bytes;
        lru.emplace_front(k, std::move(e));
        map[k] = lru.begin();
        while (lru.size() > 1 && (lru.size() > kMaxEntries || bytes > kMaxBytes)) erase(std::prev(lru.end()));
        return &lru.front().second;
    }
    void erase(std::list<Item>::iterator it) {
        bytes -= it->second.bytes;
        map.erase(it->first);
        lru.erase(it);
    }
    void clear() {
        lru.clear();
        map.clear();
        bytes = 0;
    }
};

TextCache& cache() {
    static TextCache* c = new TextCache();
    return *c;
}

// Puts a cached text image on the target at the box's origin p. On a plain
// target it lands on whole pixels, where drawing there would have put the
// glyphs; under a scale (an animation) it is filtered smoothly.
void blit(Context& ctx, const TextCache::Entry& e, Point p) {
    cairo_t* cr = ctx.cairo();
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const bool plain = translationOnly(m);
    double x = p.x + e.dx - e.fraction.x, y = p.y + e.dy - e.fraction.y;
    if (plain) {
        x = std::round(m.x0 + x) - m.x0;
        y = std::round(m.y0 + y) - m.y0;
    }
    cairo_save(cr);
    cairo_set_source_surface(cr, e.image->surface(), x, y);
    cairo_pattern_set_filter(cairo_get_source(cr), plain ? CAIRO_FILTER_FAST : CAIRO_FILTER_GOOD);
    cairo_new_path(cr);
    cairo_rectangle(cr, x, y, e.image->width(), e.image->height());
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace

namespace text {

size_t cachedTextBytes() { return cache().bytes; }
void clearTextCache() { cache().clear(); }

void draw(Context& ctx, const std::string& s, const Rect& rect, const TextStyle& style, bool verticallyCentred) {
    if (s.empty() || rect.isEmpty() || style.color.isClear()) return;
    if (ctx.isClippedOut(rect.insetBy(-2, -2))) return;
    if (rect.width() > 1024 || rect.height() > 1024) {
        drawDirect(ctx, s, rect, style, verticallyCentred);
        return;
    }
    char head[200];
    std::snprintf(head, sizeof head, "%s|%d|%.3f|%.4f,%.4f,%.4f,%.4f|%d|%d|%d|%d|%.3f|%.3f|", style.font.family.c_str(),
                  style.font.bold ? 1 : 0, style.font.size, style.color.r, style.color.g, style.color.b, style.color.a,
                  (int)style.alignment, style.numberOfLines, (int)style.lineBreak, verticallyCentred ? 1 : 0, rect.width(),
                  rect.height());
    // Glyphs land on whole pixels from where the box lies, so a box between
    // pixels is rendered for its fraction of a pixel (in 1/64ths). Under a
    // scale the fraction is the filter's business.
    cairo_matrix_t m;
    cairo_get_matrix(ctx.cairo(), &m);
    Point fraction;
    if (translationOnly(m)) {
        auto frac = [](double v) {
            double f = std::round((v - std::floor(v)) * 64) / 64;
            return f >= 1 ? 0.0 : f;
        };
        fraction = {frac(m.x0 + rect.x()), frac(m.y0 + rect.y())};
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, "%.4f,%.4f|", fraction.x, fraction.y);
    std::string key = head + std::string(tail) + s;
    const TextCache::Entry* e = cache().find(key);
    if (!e) {
        // The image holds exactly what drawing may paint: the clip of the
        // box, one pixel wider on each side, and the lines above or below
        // a box too small for them.
        Placement p = place(s, rect.size, style, verticallyCentred);
        const double top = std::floor(p.clipTop()) - 1;
        const int w = (int)std::ceil(rect.width()) + 5;
        const int h = (int)std::ceil(p.clipHeight(rect.height()) + (p.clipTop() - top)) + 3;
        ImageRef img = Image::create(w, h);
        if (!img) {
            drawDirect(ctx, s, rect, style, verticallyCentred);
            return;
        }
        {
            Context c(img);
            paint(c, p, Rect(2 + fraction.x, -top + fraction.y, rect.width(), rect.height()), style.color);
        }
        TextCache::Entry entry{img, -2, top, size_t(cairo_image_surface_get_stride(img->surface())) * size_t(h),
                               fraction};
        if (entry.bytes > TextCache::kMaxBytes / 4) {
            // Too big to keep: used once.
            blit(ctx, entry, rect.origin);
            return;
        }
        e = cache().put(key, std::move(entry));
    }
    blit(ctx, *e, rect.origin);
}

void drawAt(Context& ctx, const std::string& s, Point p, const Font& font, const Color& color) {
    if (s.empty()) return;
    cairo_t* cr = ctx.cairo();
    PangoLayout* l = prepare(shared().layout, s, font, -1, 1, false);
    cairo_save(cr);
    ctx.setColor(color);
    cairo_move_to(cr, p.x, p.y);
    TargetTransform transform(cr, l);
    pango_cairo_show_layout(cr, l);
    cairo_restore(cr);
}

}  // namespace text
}  // namespace kvn::gfx
