/*
 * Shows a skin's thumbnail and, on a touch lifted inside the box, first tells the delegate and
 * then makes the skin current.
 */
#include "ui/settings/SkinPreviewBox.h"

#include "skins/SkinImage.h"
#include "skins/SkinManager.h"

namespace kvn {

SkinPreviewBox::SkinPreviewBox(SkinRef skin, ui::Point position)
    : ui::View(ui::Rect(position.x, position.y, kWidth, kHeight)), skin_(std::move(skin)) {
    thumbView_ = std::make_shared<ui::ImageView>(ui::Rect());
    // With no skin or no thumbnail the image view stays empty with a zero frame, while the box
    // keeps its full size in the grid.
    if (ImageRef thumb = skin_ ? skin_->skinThumb() : nullptr) {
        thumbView_->setImage(thumb);
        thumbView_->setFrame(ui::Rect(5, 5, thumb->width(), thumb->height()));
    }
    thumbView_->setUserInteractionEnabled(true);
    addSubview(thumbView_);
    setUserInteractionEnabled(true);
}

void SkinPreviewBox::touchesEnded(const ui::Touch& t) {
    // Only a touch that is lifted over the box chooses it.
    if (!pointInside(t.locationIn(this))) return;
    if (auto picker = delegate()) picker->skinSelected(this);
    if (auto manager = skinManagerInUse()) manager->setSkin(skin_);
}

}  // namespace kvn
