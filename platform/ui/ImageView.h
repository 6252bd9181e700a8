#pragma once
// An image view: its image stretched to the frame (the default) or drawn at
// its own size. Takes no touches by default.
#include "platform/ui/View.h"

namespace kvn::ui {

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center, TopLeft };

class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = Rect());
    // Frame at the image's own size, at the origin.
    explicit ImageView(const ImageRef& image);

    const ImageRef& image() const { return image_; }
    virtual void setImage(const ImageRef& img);
    // Shown while highlighted (table cells highlight their image views).
    void setHighlightedImage(const ImageRef& img) { highlightedImage_ = img; setNeedsDisplay(); }
    void setHighlighted(bool h);
    ContentMode contentMode() const { return mode_; }
    void setContentMode(ContentMode m);

    void draw(gfx::Context& ctx, const Rect& r) override;
    Size sizeThatFits(Size s) const override;

private:
    ImageRef image_, highlightedImage_;
    bool highlighted_ = false;
    ContentMode mode_ = ContentMode::ScaleToFill;
};

using ImageViewRef = std::shared_ptr<ImageView>;

// Where an image of size `img` is drawn inside `box` for a content mode.
Rect imageRectFor(Size img, const Rect& box, ContentMode mode);

}  // namespace kvn::ui
