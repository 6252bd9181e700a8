#pragma once
// A drawing context over a Cairo image surface: the counterpart of the
// phone's graphics context (paths with arcs, fill and stroke, clips,
// two-stop linear gradients, transforms, alpha). Not thread-safe: one
// context is used by one thread at a time (the main loop renders).
#include <memory>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

typedef struct _cairo cairo_t;

namespace kvn::gfx {

class Context {
public:
    // Draws into the image (which must stay alive as long as the context).
    explicit Context(const ImageRef& target);
    // Borrows an existing cairo context (takes a reference).
    explicit Context(cairo_t* cr);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    cairo_t* cairo() const { return cr_; }

    void save();
    void restore();
    void translate(double dx, double dy);
    void scale(double sx, double sy);
    void rotate(double radians);
    // Uniform scale about a point (a view's scale about its centre).
    void scaleAbout(Point centre, double s);

    // Clip to a rectangle (intersects with the current clip).
    void clipToRect(const Rect& r);
    // Clip to the current path.
    void clip();
    Rect clipBounds() const;
    bool isClippedOut(const Rect& r) const;

    void setColor(const Color& c);
    void setLineWidth(double w);
    // Paths.
    void beginPath();
    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point c1, Point c2, Point p);
    void arc(Point centre, double radius, double startAngle, double endAngle, bool clockwise = true);
    void closePath();
    void addRect(const Rect& r);
    void addRoundedRect(const Rect& r, double radius);
    void addEllipse(const Rect& r);
    void fill();
    void fillPreserve();
    void stroke();

    // Convenience shapes.
    void fillRect(const Rect& r, const Color& c);
    void strokeRect(const Rect& r, const Color& c, double lineWidth = 1.0);
    void fillRoundedRect(const Rect& r, double radius, const Color& c);
    // Fills the current path with a vertical/arbitrary two-stop linear gradient.
    void fillLinearGradient(Point from, const Color& c0, Point to, const Color& c1);
    void fillRectWithGradient(const Rect& r, const Color& top, const Color& bottom);

    // Images: stretched to the rectangle, with alpha.
    void drawImage(const ImageRef& img, const Rect& dst, double alpha = 1.0);
    // Drawn at its own size with its top-left at p.
    void drawImage(const ImageRef& img, Point p, double alpha = 1.0);

    // Paints colour through the image's alpha (tinting glyphs, darkening a pressed image).
    void fillImageMask(const ImageRef& img, const Rect& dst, const Color& c);
    // The same with a vertical two-stop gradient.
    void fillImageMaskGradient(const ImageRef& img, const Rect& dst, const Color& top, const Color& bottom);

    // Group with alpha: everything drawn between begin/end is composited once.
    void beginTransparencyLayer();
    void endTransparencyLayer(double alpha);

    // Everything drawn so far multiplies by this global alpha is not supported
    // by Cairo: use a transparency layer instead.

private:
    cairo_t* cr_;
};

// Makes a new transparent image of the size and runs draw on a context over it
// (UIGraphicsBeginImageContext ... GetImageFromCurrentImageContext).
template <class F>
ImageRef drawImageOfSize(int width, int height, F&& draw) {
    ImageRef img = Image::create(width, height);
    if (!img) return img;
    {
        Context ctx(img);
        draw(ctx);
    }
    return img;
}

}  // namespace kvn::gfx
