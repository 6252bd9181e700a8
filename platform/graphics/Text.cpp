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

    PangoFontDescription* desc(const Font& f) {
        std::string key = f.family + (f.bold ? "|b|" : "|r|") + std::to_string(f.size);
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

}  // namespace

namespace text {

Size sizeOfLine(const std::string& s, const Font& font) {
    PangoLayout* l = prepare(shared().layout, s, font, -1, 1, false);
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    return {std::ceil(logical.width / (double)PANGO_SCALE), std::ceil(logical.height / (double)PANGO_SCALE)};
}

double lineHeight(const Font& font) {
    return sizeOfLine("Ag", font).height;
}

double wrappedHeight(const std::string& s, const Font& font, double width, int maxLines) {
    return wrappedSize(s, font, width, maxLines).height;
}

Size wrappedSize(const std::string& s, const Font& font, double width, int maxLines) {
    if (s.empty()) return {0, 0};
    PangoLayout* l = prepare(shared().layout, s, font, width, maxLines, false);
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    return {std::ceil(logical.width / (double)PANGO_SCALE), std::ceil(heightOfLines(l, maxLines))};
}

int lineCount(const std::string& s, const Font& font, double width) {
    if (s.empty()) return 0;
    PangoLayout* l = prepare(shared().layout, s, font, width, 0, false);
    return pango_layout_get_line_count(l);
}

std::string truncateTail(const std::string& s, const Font& font, double width) {
    if (sizeOfLine(s, font).width <= width) return s;
    std::string t = sanitize(s);
    const std::string ell = "\xE2\x80\xA6";
    // Binary search on the number of characters kept.
    glong n = g_utf8_strlen(t.c_str(), -1);
    glong lo = 0, hi = n;
    while (lo < hi) {
        glong mid = (lo + hi + 1) / 2;
        const char* end = g_utf8_offset_to_pointer(t.c_str(), mid);
        std::string cand(t.c_str(), end);
        if (sizeOfLine(cand + ell, font).width <= width)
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
    double size = font.size;
    if (width <= 0) return size;
    double w = sizeOfLine(s, font).width;
    if (w <= width) return size;
    // Width scales nearly linearly with size; refine downwards by half points.
    size = std::max(minSize, std::floor(font.size * width / w * 2) / 2);
    while (size > minSize && sizeOfLine(s, font.withSize(size)).width > width) size -= 0.5;
    return std::max(size, minSize);
}

static void drawDirect(Context& ctx, const std::string& s, const Rect& rect, const TextStyle& style, bool verticallyCentred) {
    cairo_t* cr = ctx.cairo();
    PangoLayout* l = shared().layout;
    int maxLines = style.numberOfLines;
    bool ellipsize = style.lineBreak == LineBreak::TruncateTail;
    if (maxLines == 1) {
        // One line: never wrap.
        prepare(l, s, style.font, rect.width(), 1, ellipsize);
        if (!ellipsize) {
            pango_layout_set_width(l, -1);
        } else {
            pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
            pango_layout_set_height(l, -1);
        }
    } else {
        prepare(l, s, style.font, rect.width(), maxLines, ellipsize);
    }
    switch (style.alignment) {
        case TextAlignment::Left: pango_layout_set_alignment(l, PANGO_ALIGN_LEFT); break;
        case TextAlignment::Center: pango_layout_set_alignment(l, PANGO_ALIGN_CENTER); break;
        case TextAlignment::Right: pango_layout_set_alignment(l, PANGO_ALIGN_RIGHT); break;
    }
    // With no width (single unellipsized line) alignment needs an explicit offset.
    double h = heightOfLines(l, maxLines);
    double xOff = 0;
    if (pango_layout_get_width(l) < 0) {
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        double w = logical.width / (double)PANGO_SCALE;
        if (style.alignment == TextAlignment::Center) xOff = (rect.width() - w) / 2;
        if (style.alignment == TextAlignment::Right) xOff = rect.width() - w;
    }
    double y = rect.y();
    if (verticallyCentred) y += std::floor((rect.height() - h) / 2);
    cairo_save(cr);
    // The labels clip nothing vertically but their bounds; horizontally they clip.
    cairo_new_path(cr);
    cairo_rectangle(cr, rect.x() - 1, std::min(y, rect.y()) - 1, rect.width() + 2, std::max(h, rect.height()) + 2);
    cairo_clip(cr);
    ctx.setColor(style.color);
    cairo_move_to(cr, rect.x() + xOff, y);
    pango_cairo_update_context(cr, pango_layout_get_context(l));
    pango_layout_context_changed(l);
    if (maxLines > 0 && pango_layout_get_line_count(l) > maxLines && !ellipsize) {
        // Draw only the first maxLines lines.
        PangoLayoutIter* it = pango_layout_get_iter(l);
        int i = 0;
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
            PangoRectangle lr;
            pango_layout_iter_get_line_extents(it, nullptr, &lr);
            int baseline = pango_layout_iter_get_baseline(it);
            cairo_move_to(cr, rect.x() + xOff + lr.x / (double)PANGO_SCALE, y + baseline / (double)PANGO_SCALE);
            pango_cairo_show_layout_line(cr, line);
            ++i;
        } while (i < maxLines && pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
    } else {
        pango_cairo_show_layout(cr, l);
    }
    cairo_restore(cr);
    pango_context_set_matrix(pango_layout_get_context(l), nullptr);
    pango_layout_context_changed(l);
}

namespace {

// Rendered text, reused while the same label draws the same text: laying out
// and rasterising glyphs costs far more than copying the pixels.
struct TextCache {
    struct Entry {
        ImageRef image;
        double dx = 0, dy = 0;
    };
    std::list<std::pair<std::string, Entry>> lru;
    std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> map;
    static constexpr size_t kCapacity = 400;

    const Entry* find(const std::string& k) {
        auto it = map.find(k);
        if (it == map.end()) return nullptr;
        lru.splice(lru.begin(), lru, it->second);
        return &it->second->second;
    }
    const Entry* put(const std::string& k, Entry e) {
        lru.emplace_front(k, std::move(e));
        map[k] = lru.begin();
        if (lru.size() > kCapacity) {
            map.erase(lru.back().first);
            lru.pop_back();
        }
        return &lru.front().second;
    }
};

TextCache& cache() {
    static TextCache* c = new TextCache();
    return *c;
}

bool integral(double v) { return std::fabs(v - std::round(v)) < 1e-6; }

}  // namespace

void draw(Context& ctx, const std::string& s, const Rect& rect, const TextStyle& style, bool verticallyCentred) {
    if (s.empty() || rect.isEmpty() || style.color.isClear()) return;
    if (ctx.isClippedOut(rect.insetBy(-2, -2))) return;
    cairo_matrix_t m;
    cairo_get_matrix(ctx.cairo(), &m);
    bool plain = m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && integral(m.x0 + rect.x()) && integral(m.y0 + rect.y());
    if (!plain || rect.width() > 1024 || rect.height() > 1024) {
        drawDirect(ctx, s, rect, style, verticallyCentred);
        return;
    }
    char head[160];
    std::snprintf(head, sizeof head, "%s|%d|%.3f|%.4f,%.4f,%.4f,%.4f|%d|%d|%d|%d|%.3f|%.3f|", style.font.family.c_str(),
                  style.font.bold ? 1 : 0, style.font.size, style.color.r, style.color.g, style.color.b, style.color.a,
                  (int)style.alignment, style.numberOfLines, (int)style.lineBreak, verticallyCentred ? 1 : 0, rect.width(),
                  rect.height());
    std::string key = head + s;
    const TextCache::Entry* e = cache().find(key);
    if (!e) {
        // Room above and below for text taller than its box (labels do not clip vertically).
        double extra = std::ceil(lineHeight(style.font)) * 2 + 4;
        int w = (int)std::ceil(rect.width()) + 4;
        int h = (int)std::ceil(rect.height() + 2 * extra);
        ImageRef img = Image::create(w, h);
        if (!img) {
            drawDirect(ctx, s, rect, style, verticallyCentred);
            return;
        }
        {
            Context c(img);
            drawDirect(c, s, Rect(2, extra, rect.width(), rect.height()), style, verticallyCentred);
        }
        e = cache().put(key, TextCache::Entry{img, -2, -extra});
    }
    ctx.drawImage(e->image, Point{rect.x() + e->dx, rect.y() + e->dy});
}

void drawAt(Context& ctx, const std::string& s, Point p, const Font& font, const Color& color) {
    if (s.empty()) return;
    cairo_t* cr = ctx.cairo();
    PangoLayout* l = prepare(shared().layout, s, font, -1, 1, false);
    cairo_save(cr);
    ctx.setColor(color);
    cairo_move_to(cr, p.x, p.y);
    pango_cairo_update_context(cr, pango_layout_get_context(l));
    pango_layout_context_changed(l);
    pango_cairo_show_layout(cr, l);
    cairo_restore(cr);
    pango_context_set_matrix(pango_layout_get_context(l), nullptr);
    pango_layout_context_changed(l);
}

}  // namespace text
}  // namespace kvn::gfx
