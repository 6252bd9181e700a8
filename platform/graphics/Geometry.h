/*
 * Supplies the plain value types that drawing code passes around, all in doubles. A Rect is a
 * Point plus a Size, and its far edges and centre are computed on demand, not stored. Operations
 * return new values and leave their operands alone. A rectangle with a zero or negative side
 * counts as empty, and the overlap and union methods rely on that.
 */
#pragma once
// Points, sizes, rectangles and colours of the 320x480-point screen. One
// point is one pixel of the rendered frame; y grows downwards.
#include <algorithm>
#include <cmath>

namespace kvn::gfx {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;
    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}
    bool operator==(const Rect&) const = default;

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    Point center() const { return {midX(), midY()}; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // The right and bottom edges are outside, so of two rectangles meeting at x = 10 only the
    // right-hand one contains a point there.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Rectangles that merely touch do not intersect, and an empty one intersects nothing.
    bool intersects(const Rect& r) const {
        return !isEmpty() && !r.isEmpty() && r.minX() < maxX() && minX() < r.maxX() && r.minY() < maxY() && minY() < r.maxY();
    }
    Rect intersection(const Rect& r) const {
        double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
        double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
        // Without overlap the result is the zero rectangle at the origin, not one placed near
        // either operand.
        if (x1 <= x0 || y1 <= y0) return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    Rect unionWith(const Rect& r) const {
        // Empty operands are left out, so a union can be built up from a default Rect without
        // being pulled to the origin.
        if (isEmpty()) return r;
        if (r.isEmpty()) return *this;
        double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
        double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // Negative amounts enlarge the rectangle. Too large an inset is not clamped: width 10 with dx
    // = 6 gives -2, which isEmpty() reports.
    Rect insetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy}; }
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    // Shared edges count as contained.
    bool containsRect(const Rect& r) const { return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY(); }
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
};

// Straight (not premultiplied) RGBA, each 0..1.
struct Color {
    double r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;
    // Channels are 0..255 but alpha is already 0..1, and nothing is clamped: 224 becomes about
    // 0.878.
    static Color rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static Color white(double w, double a = 1.0) { return {w, w, w, a}; }
    static Color clear() { return {0, 0, 0, 0}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color whiteColor() { return {1, 1, 1, 1}; }
    static Color gray() { return {0.5, 0.5, 0.5, 1}; }
    static Color lightGray() { return {2 / 3.0, 2 / 3.0, 2 / 3.0, 1}; }
    static Color darkGray() { return {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}; }
    static Color red() { return {1, 0, 0, 1}; }
    // The platform's grey table separator.
    static Color separatorGray() { return rgb(224, 224, 224); }
    Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
    bool isClear() const { return a <= 0.0; }
};

}  // namespace kvn::gfx
