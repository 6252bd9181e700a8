/*
 * Turns drawing calls into operations on one cairo_t, which holds all the state: transform, clip,
 * current path, source colour and line width. Path methods add to the current path until a fill,
 * stroke or clip consumes it. The rectangle helpers and drawImage start a new path, so a path
 * still being built is lost. A colour set by a fill helper stays the source afterwards. Calls to
 * save and restore, and to begin and end a layer, must be paired.
 */
#include "platform/graphics/Context.h"

#include <cairo.h>

#include <cmath>

namespace kvn::gfx {

Context::Context(const ImageRef& target) {
    // Without a target, a 1x1 scratch surface gives the drawing calls a valid context to work on.
    cairo_surface_t* s = target ? target->surface() : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cr_ = cairo_create(s);
    if (!target) cairo_surface_destroy(s);  // the context keeps its own reference
}

Context::Context(cairo_t* cr) : cr_(cairo_reference(cr)) {}

Context::~Context() { cairo_destroy(cr_); }

void Context::save() { cairo_save(cr_); }
void Context::restore() { cairo_restore(cr_); }
void Context::translate(double dx, double dy) { cairo_translate(cr_, dx, dy); }
void Context::scale(double sx, double sy) { cairo_scale(cr_, sx, sy); }
void Context::rotate(double r) { cairo_rotate(cr_, r); }

// Cairo applies the last transform first: with c = (160, 240) and s = 2, the point (170, 240)
// becomes (10, 0), then (20, 0), then (180, 240), while c itself stays put.
void Context::scaleAbout(Point c, double s) {
    cairo_translate(cr_, c.x, c.y);
    cairo_scale(cr_, s, s);
    cairo_translate(cr_, -c.x, -c.y);
}

void Context::clipToRect(const Rect& r) {
    // Drops a pending path, which would otherwise become part of the clip. A clip only shrinks;
    // restore() is the way back to a wider one.
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height());
    cairo_clip(cr_);
}

void Context::clip() { cairo_clip(cr_); }

Rect Context::clipBounds() const {
    double x0, y0, x1, y1;
    cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Tests against the bounding box of the clip, so false does not prove that something will show. An
// empty r counts as clipped out.
bool Context::isClippedOut(const Rect& r) const {
    return !clipBounds().intersects(r);
}

void Context::setColor(const Color& c) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a); }
void Context::setLineWidth(double w) { cairo_set_line_width(cr_, w); }
void Context::beginPath() { cairo_new_path(cr_); }
void Context::moveTo(Point p) { cairo_move_to(cr_, p.x, p.y); }
void Context::lineTo(Point p) { cairo_line_to(cr_, p.x, p.y); }
void Context::curveTo(Point a, Point b, Point p) { cairo_curve_to(cr_, a.x, a.y, b.x, b.y, p.x, p.y); }

// A current point is joined to the arc's start by a line. From 0 to pi/2, clockwise draws the
// lower right quarter and the other direction the remaining three quarters.
void Context::arc(Point c, double radius, double a0, double a1, bool clockwise) {
    // y grows downwards, so cairo's positive direction is clockwise on screen.
    if (clockwise)
        cairo_arc(cr_, c.x, c.y, radius, a0, a1);
    else
        cairo_arc_negative(cr_, c.x, c.y, radius, a0, a1);
}

void Context::closePath() { cairo_close_path(cr_); }
void Context::addRect(const Rect& r) { cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height()); }

void Context::addRoundedRect(const Rect& r, double radius) {
    // Corners can't overlap: radius 20 on a 100x30 rectangle becomes 15, which makes the short
    // ends half circles.
    radius = std::min(radius, std::min(r.width(), r.height()) / 2);
    if (radius <= 0) {
        addRect(r);
        return;
    }
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    // Keeps the first arc from being joined to an earlier current point. The straight sides need
    // no calls, as each following arc draws a line from the end of the last.
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr_, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(cr_, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr_, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
}

void Context::addEllipse(const Rect& r) {
    // A zero scale below would make the matrix singular and put the context into an error state.
    if (r.isEmpty()) return;
    cairo_save(cr_);
    cairo_translate(cr_, r.midX(), r.midY());
    cairo_scale(cr_, r.width() / 2, r.height() / 2);
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    // The path survives the restore with its points already transformed, so a later stroke has an
    // even width instead of a stretched one.
    cairo_restore(cr_);
}

void Context::fill() { cairo_fill(cr_); }
void Context::fillPreserve() { cairo_fill_preserve(cr_); }
void Context::stroke() { cairo_stroke(cr_); }

void Context::fillRect(const Rect& r, const Color& c) {
    if (c.isClear()) return;
    cairo_new_path(cr_);
    addRect(r);
    setColor(c);
    cairo_fill(cr_);
}

void Context::strokeRect(const Rect& r, const Color& c, double w) {
    cairo_new_path(cr_);
    // A stroke is centred on its path, so moving in by half the width keeps it inside r: a 10x10
    // rectangle with w = 1 is traced at 0.5 to 9.5 and covers 0 to 10.
    cairo_rectangle(cr_, r.x() + w / 2, r.y() + w / 2, r.width() - w, r.height() - w);
    setColor(c);
    cairo_set_line_width(cr_, w);
    cairo_stroke(cr_);
}

void Context::fillRoundedRect(const Rect& r, double radius, const Color& c) {
    cairo_new_path(cr_);
    addRoundedRect(r, radius);
    setColor(c);
    cairo_fill(cr_);
}

void Context::fillLinearGradient(Point from, const Color& c0, Point to, const Color& c1) {
    cairo_pattern_t* p = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
    cairo_pattern_add_color_stop_rgba(p, 0, c0.r, c0.g, c0.b, c0.a);
    cairo_pattern_add_color_stop_rgba(p, 1, c1.r, c1.g, c1.b, c1.a);
    cairo_set_source(cr_, p);
    cairo_fill(cr_);
    cairo_pattern_destroy(p);
}

void Context::fillRectWithGradient(const Rect& r, const Color& top, const Color& bottom) {
    cairo_new_path(cr_);
    addRect(r);
    fillLinearGradient({r.x(), r.minY()}, top, {r.x(), r.maxY()}, bottom);
}

void Context::drawImage(const ImageRef& img, const Rect& dst, double alpha) {
    if (!img || !img->surface() || dst.isEmpty() || alpha <= 0) return;
    int w = img->width(), h = img->height();
    if (w <= 0 || h <= 0) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, dst.x(), dst.y(), dst.width(), dst.height());
    // The padded source has no outer edge, so without this clip the paint would spread beyond dst.
    cairo_clip(cr_);
    cairo_translate(cr_, dst.x(), dst.y());
    double sx = dst.width() / w, sy = dst.height() / h;
    bool identity = std::fabs(sx - 1) < 1e-9 && std::fabs(sy - 1) < 1e-9;
    if (!identity) cairo_scale(cr_, sx, sy);
    // The pattern is fixed to the transform in force now, so this must follow the translate and
    // scale.
    cairo_set_source_surface(cr_, img->surface(), 0, 0);
    cairo_pattern_t* pat = cairo_get_source(cr_);
    // Stretched images keep their edges: pad instead of fading to transparent.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pat, identity ? CAIRO_FILTER_FAST : CAIRO_FILTER_GOOD);
    if (alpha >= 1.0)
        cairo_paint(cr_);
    else
        cairo_paint_with_alpha(cr_, alpha);
    cairo_restore(cr_);
}

void Context::drawImage(const ImageRef& img, Point p, double alpha) {
    if (!img) return;
    drawImage(img, Rect(p.x, p.y, img->width(), img->height()), alpha);
}

void Context::fillImageMask(const ImageRef& img, const Rect& dst, const Color& c) {
    if (!img || !img->surface() || dst.isEmpty() || img->width() <= 0 || img->height() <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, dst.x(), dst.y());
    cairo_scale(cr_, dst.width() / img->width(), dst.height() / img->height());
    setColor(c);
    // Only the image's alpha counts, multiplied by that of c; its own colours are ignored.
    cairo_mask_surface(cr_, img->surface(), 0, 0);
    cairo_restore(cr_);
}

void Context::fillImageMaskGradient(const ImageRef& img, const Rect& dst, const Color& c0, const Color& c1) {
    if (!img || !img->surface() || dst.isEmpty() || img->width() <= 0 || img->height() <= 0) return;
    cairo_save(cr_);
    cairo_pattern_t* p = cairo_pattern_create_linear(dst.x(), dst.y(), dst.x(), dst.maxY());
    cairo_pattern_add_color_stop_rgba(p, 0, c0.r, c0.g, c0.b, c0.a);
    cairo_pattern_add_color_stop_rgba(p, 1, c1.r, c1.g, c1.b, c1.a);
    // Set before the transform changes, so that the gradient keeps dst's coordinates: for y = 100
    // and height 50 it runs from 100 to 150 whatever the image's size.
    cairo_set_source(cr_, p);
    cairo_translate(cr_, dst.x(), dst.y());
    cairo_scale(cr_, dst.width() / img->width(), dst.height() / img->height());
    cairo_mask_surface(cr_, img->surface(), 0, 0);
    cairo_pattern_destroy(p);
    cairo_restore(cr_);
}

void Context::beginTransparencyLayer() { cairo_push_group(cr_); }

void Context::endTransparencyLayer(double alpha) {
    // Popping also undoes state changes made inside the layer, and leaves the group as the source,
    // so set a colour before the next fill.
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, alpha);
}

}  // namespace kvn::gfx
