/*
 * Shows an image in a view, placed by a content mode. draw picks the highlighted or the plain
 * image, has imageRectFor turn its size, the box and the mode into a target rectangle, and passes
 * both to the context. The setters defined here return early on an unchanged value, which saves a
 * redraw.
 */
#include "platform/ui/ImageView.h"

#include <algorithm>
#include <cmath>

namespace kvn::ui {

Rect imageRectFor(Size img, const Rect& box, ContentMode mode) {
    switch (mode) {
        case ContentMode::ScaleToFill: return box;
        case ContentMode::Center:
            // Rounding puts the corner on whole coordinates: a 31-wide image in a box from 0 to
            // 100 would start at 34.5 and goes to 35.
            return Rect(std::round(box.midX() - img.width / 2), std::round(box.midY() - img.height / 2), img.width, img.height);
        case ContentMode::TopLeft: return Rect(box.origin, img);
        case ContentMode::ScaleAspectFit:
        case ContentMode::ScaleAspectFill: {
            // An empty image would divide by zero below.
            if (img.width <= 0 || img.height <= 0) return box;
            double sx = box.width() / img.width, sy = box.height() / img.height;
            // For a 100x50 image in a 200x200 box, sx is 2 and sy is 4: fit draws 200x100, fill
            // draws 400x200.
            double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            double w = img.width * s, h = img.height * s;
            return Rect(box.midX() - w / 2, box.midY() - h / 2, w, h);
        }
    }
    return box;
}

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(const ImageRef& image)
    : View(image ? Rect(0, 0, image->width(), image->height()) : Rect()), image_(image) {
    setUserInteractionEnabled(false);
}

void ImageView::setImage(const ImageRef& img) {
    if (img == image_) return;
    image_ = img;
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool h) {
    if (h == highlighted_) return;
    highlighted_ = h;
    // Without a highlighted image both states draw the same.
    if (highlightedImage_) setNeedsDisplay();
}

void ImageView::setContentMode(ContentMode m) {
    if (m == mode_) return;
    mode_ = m;
    setNeedsDisplay();
}

void ImageView::draw(gfx::Context& ctx, const Rect& r) {
    const ImageRef& img = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    if (!img) return;
    Rect dst = imageRectFor(Size{(double)img->width(), (double)img->height()}, r, mode_);
    if (mode_ == ContentMode::ScaleAspectFill || mode_ == ContentMode::Center) {
        // save and restore keep the clip from reaching later drawing.
        ctx.save();
        if (clipsToBounds()) ctx.clipToRect(r);
        ctx.drawImage(img, dst);
        ctx.restore();
    } else {
        ctx.drawImage(img, dst);
    }
}

Size ImageView::sizeThatFits(Size) const {
    if (!image_) return frame().size;
    return {(double)image_->width(), (double)image_->height()};
}

}  // namespace kvn::ui
