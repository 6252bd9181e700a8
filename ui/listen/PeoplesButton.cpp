/*
 * Keeps the glow in a child image view that shows only through its alpha: a touch holds it at 1,
 * and lifting the finger or a call to update() sends it through blink() back to 0.
 */
#include "ui/listen/PeoplesButton.h"

#include <cmath>

#include "platform/graphics/Context.h"
#include "platform/ui/Animation.h"
#include "skins/SkinImage.h"

namespace kvn {

PeoplesButton::PeoplesButton() {
    setUserInteractionEnabled(true);
    glow_ = skinImage("glow.png");
    view_ = std::make_shared<ui::ImageView>(glow_);
    view_->setAlpha(0);
    addSubview(view_);
    setFrame(view_->frame());
}

// The width is 1.3 times the glow image's or the text's plus 20 points, whichever is larger: with
// a 100-point glow, n = 90 gives 130 and n = 150 gives 170.
void PeoplesButton::update(int n, ui::Point c) {
    const double gw = glow_ ? glow_->width() : 0, gh = glow_ ? glow_->height() : 0;
    const double width = 1.3 * gw < n + 20 ? n + 20 : 1.3 * gw;
    const double height = 1.3 * gh;
    if (glow_) {
        view_->setImage(gfx::drawImageOfSize(int(width), int(height), [&](gfx::Context& ctx) {
            ctx.drawImage(glow_, ui::Rect(0, 0, int(width), int(height)));
        }));
    }
    ui::Animation::withoutAnimation([&] {
        view_->setFrame(ui::Rect(0, 0, width, height));
        setFrame(ui::Rect(0, 0, width, height));
        setCenter(c);
    });
    blink();
}

void PeoplesButton::blink() {
    ui::Animation::withoutAnimation([&] { view_->setAlpha(1.0); });
    ui::Animation::begin("blink");
    ui::Animation::setDuration(0.3);
    view_->setAlpha(0);
    ui::Animation::commit();
}

void PeoplesButton::touchesBegan(const ui::Touch&) { view_->setAlpha(1.0); }

void PeoplesButton::touchesEnded(const ui::Touch&) {
    blink();
    if (action_) {
        // Holds a reference until the call returns, since the action may drop the last other one.
        auto keep = shared_from_this();
        action_();
    }
}

void PeoplesButton::touchesCancelled(const ui::Touch&) { view_->setAlpha(0); }

}  // namespace kvn
