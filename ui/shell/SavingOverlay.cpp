/*
 * Builds a dimmed full-screen view with two centred labels once; showIn then attaches it to a
 * window or merely raises it, while hitTest claims the touches over it.
 */
#include "ui/shell/SavingOverlay.h"

#include "platform/foundation/Strings.h"
#include "platform/ui/Types.h"

namespace kvn {

namespace {
const ui::LabelStyle kSaving = ui::LabelStyle("TrebuchetMS-Bold", 15).color(ui::Color::whiteColor()).centered();
}

SavingOverlay::SavingOverlay() : ui::View(ui::Rect(0, 0, ui::kScreenWidth, ui::kScreenHeight)) {
    // The dimming is in the colour, so the texts on it stay fully white.
    setBackgroundColor(ui::Color::white(0, 0.7));
    setUserInteractionEnabled(true);
    const ui::Point c(ui::kScreenWidth / 2, ui::kScreenHeight / 2);
    messageLabel_ = std::make_shared<ui::Label>(ui::Rect(0, 0, 200, 30), kSaving, strings::localized("savingRecordMessage"));
    messageLabel_->setCenter(c);
    progressLabel_ = std::make_shared<ui::Label>(ui::Rect(0, 0, 60, 30), kSaving);
    // Both labels are 30 high, so 30 between their centres makes the frames meet without
    // overlapping.
    progressLabel_->setCenter(ui::Point(c.x, c.y + 30));
    addSubview(messageLabel_);
    addSubview(progressLabel_);
}

void SavingOverlay::showIn(ui::View* window) {
    if (!window) return;
    // A repeated call only raises the overlay. shared_from_this needs the overlay to be owned by a
    // shared_ptr.
    if (superview() != window) window->addSubview(shared_from_this());
    window->bringSubviewToFront(this);
}

ui::View* SavingOverlay::hitTest(ui::Point p) { return pointInside(p) && !isHidden() ? this : nullptr; }

}  // namespace kvn
