/*
 * Draws an alert's panel as a dark rounded box with a grey border and a gloss over its top. draw()
 * uses drawRoundedRect() twice, first for the box itself and then, slightly smaller, as a clip for
 * the gloss.
 */
#include "ui/listen/CustomAlert.h"

#include <cmath>

namespace kvn {

CustomAlert::CustomAlert() : ui::AlertView("", "", std::nullopt, {}) {}

ui::Color CustomAlert::fillColor() { return ui::Color::black(); }
// Hue 0.625 at saturation 0 is plain grey.
ui::Color CustomAlert::strokeColor() { return ui::Color{0.8, 0.8, 0.8, 0.8}; }

void CustomAlert::drawRoundedRect(const ui::Rect& r, gfx::Context& ctx, double radius) {
    const double minx = r.minX(), midx = r.midX(), maxx = r.maxX();
    const double miny = r.minY(), midy = r.midY(), maxy = r.maxY();
    // Tracks where the previous edge ended, because each corner needs its incoming direction. It
    // must equal the moveTo() point below.
    ui::Point cur{minx, midy};
    auto arcTo = [&](ui::Point corner, ui::Point end) {
        // A corner arc of the radius between the two edges that meet there.
        const double x0 = cur.x, y0 = cur.y;
        cur = end;
        const double dx0 = corner.x - x0, dy0 = corner.y - y0;
        const double dx1 = end.x - corner.x, dy1 = end.y - corner.y;
        const double l0 = std::hypot(dx0, dy0), l1 = std::hypot(dx1, dy1);
        // A zero-length edge has no direction to divide by, so the corner stays square.
        if (l0 == 0 || l1 == 0) {
            ctx.lineTo(corner);
            return;
        }
        // The arc runs from a to b, each one radius from the corner. For a box from (2, 2) to (98,
        // 58) and radius 8, the first corner gives a = (2, 10) and b = (10, 2). Sides should be at
        // least twice the radius, or the arcs overlap.
        const ui::Point a{corner.x - dx0 / l0 * radius, corner.y - dy0 / l0 * radius};
        const ui::Point b{corner.x + dx1 / l1 * radius, corner.y + dy1 / l1 * radius};
        ctx.lineTo(a);
        // Quarter circle through the corner's control point (close to an arc).
        const double k = 0.5523;
        ctx.curveTo({a.x + (corner.x - a.x) * k, a.y + (corner.y - a.y) * k},
                    {b.x + (corner.x - b.x) * k, b.y + (corner.y - b.y) * k}, b);
    };
    ctx.beginPath();
    ctx.moveTo({minx, midy});
    arcTo({minx, miny}, {midx, miny});
    arcTo({maxx, miny}, {maxx, midy});
    arcTo({maxx, maxy}, {midx, maxy});
    arcTo({minx, maxy}, {minx, midy});
    ctx.closePath();
}

void CustomAlert::draw(gfx::Context& ctx, const ui::Rect& b) {
    const double x = b.minX(), y = b.minY(), w = b.size.width, h = b.size.height;
    ctx.save();
    // Fill and border are composed together and then faded to 0.8 as one picture.
    ctx.beginTransparencyLayer();
    ctx.setLineWidth(2.0);
    drawRoundedRect(ui::Rect(x + 2, y + 2, w - 4, h - 4), ctx, 8);
    ctx.setColor(fillColor());
    // Keeps the path, so the stroke below follows the same outline.
    ctx.fillPreserve();
    ctx.setColor(strokeColor());
    ctx.stroke();
    ctx.endTransparencyLayer(0.8);

    // The 2-point border is centred 2 points in and reaches 3, so this inset keeps the gloss
    // inside it.
    drawRoundedRect(ui::Rect(x + 3, y + 3, w - 6, h - 6), ctx, 8);
    ctx.clip();
    ctx.beginPath();
    // The second clip narrows the first to the ellipse's lower part. For w = 284 the ellipse is
    // 568 by 142 and its bottom lies at -115 + 142 = 27.
    ctx.addEllipse(ui::Rect(-130, -115, 2 * w, w / 2));
    ctx.clip();
    ctx.beginPath();
    ctx.addRect(b);
    ctx.fillLinearGradient({x, y}, ui::Color{1, 1, 1, 0.35}, {x, h / 5}, ui::Color{1, 1, 1, 0.06});
    // Also drops both clips, so later drawing is not cut.
    ctx.restore();
}

}  // namespace kvn
