#pragma once
// An alert that draws its own rounded, glossy background (black fill, light
// grey edge, a white gloss over the top). The station panel's copy notice is
// one, without title, message or buttons. Main loop only.
#include "platform/graphics/Context.h"
#include "platform/ui/AlertView.h"

namespace kvn {

class CustomAlert : public ui::AlertView {
public:
    // Frame size of the notice (the label inside sits at (30, 10, 225, 50)).
    static constexpr double kWidth = 284, kHeight = 70;

    CustomAlert();

    static ui::Color fillColor();
    static ui::Color strokeColor();

    ui::Size alertSize() override { return {kWidth, kHeight}; }
    void draw(gfx::Context& ctx, const ui::Rect& r) override;
    // drawRoundedRect:inContext:withRadius: — the closed path from the middle
    // of the left edge joining the corners with arcs of the radius.
    static void drawRoundedRect(const ui::Rect& r, gfx::Context& ctx, double radius);
};

}  // namespace kvn
