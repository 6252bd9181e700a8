// Animation steps redraw only the part of the screen they change: a host that
// keeps its last frame and redraws that part must show exactly what a whole
// redraw shows, at every step.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <memory>

#include "platform/graphics/Context.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "tests/platform/support/HeadlessScreen.h"

using namespace kvn;
using namespace kvn::ui;

namespace {

int maxDifference(const ImageRef& a, const ImageRef& b) {
    cairo_surface_flush(a->surface());
    cairo_surface_flush(b->surface());
    int worst = 0;
    for (int y = 0; y < a->height(); ++y) {
        auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a->surface()) +
                                                     y * cairo_image_surface_get_stride(a->surface()));
        auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b->surface()) +
                                                     y * cairo_image_surface_get_stride(b->surface()));
        for (int x = 0; x < a->width(); ++x)
            for (int sh = 0; sh < 32; sh += 8)
                worst = std::max(worst, std::abs(int((ra[x] >> sh) & 0xFF) - int((rb[x] >> sh) & 0xFF)));
    }
    return worst;
}

ImageRef stripes(int w, int h) {
    return gfx::drawImageOfSize(w, h, [&](gfx::Context& c) {
        for (int x = 0; x < w; x += 8) c.fillRect(Rect(x, 0, 4, h), Color{0.9, 0.5, 0.1, 1});
    });
}

}  // namespace

TEST(ToolkitDamage, KeptFrameRedrawnWhereAnimationsChangedItMatchesAWholeRedraw) {
    test::HeadlessScreen s;
    auto& app = Application::shared();
    s.window->setBackgroundColor(Color{0.1, 0.15, 0.3, 1});
    // A panel whose old lines shrink and fade while new ones grow in (the
    // song-title change), a strip whose copies scroll for ever inside a
    // clipping band (the marquee), and a box that slides fast.
    auto panel = std::make_shared<View>(Rect(20, 100, 280, 110));
    panel->setBackgroundColor(Color{0.2, 0.2, 0.25, 1});
    s.window->addSubview(panel);
    const auto line = LabelStyle("TrebuchetMS-Bold", 16).color(Color::whiteColor());
    auto oldLine = std::make_shared<Label>(Rect(90, 30, 180, 20), line, "Northbound");
    auto newLine = std::make_shared<Label>(Rect(90, 50, 180, 40), line.lines(2), "Quiet Storm over the long bay");
    panel->addSubview(oldLine);
    Animation::withoutAnimation([&] {
        newLine->setScale(1.5);
        newLine->setAlpha(0);
        panel->addSubview(newLine);
    });
    auto band = std::make_shared<View>(Rect(0, 20, 320, 20));
    band->setClipsToBounds(true);
    s.window->addSubview(band);
    auto copy = std::make_shared<ImageView>(stripes(320, 16));
    copy->setFrame(Rect(0, 2, 320, 16));
    band->addSubview(copy);
    auto box = std::make_shared<View>(Rect(10, 400, 30, 30));
    box->setBackgroundColor(Color{0.9, 0.9, 0.2, 1});
    s.window->addSubview(box);

    ImageRef kept = s.host.render();
    copy->addRepeatingPositionAnimation(copy->center(), Point(copy->center().x - 320, copy->center().y), 12.8);
    Animation::animate(1.0, [&] {
        oldLine->setScale(0.2);
        oldLine->setAlpha(0.2);
    });
    Animation::animate(0.5, [&] { newLine->setScale(1.0); }, {}, 0.5);
    Animation::animate(0.25, [&] { newLine->setAlpha(1.0); }, {}, 0.5);
    // Alone later, so that no other change's area covers its own.
    Animation::animate(0.5, [&] { box->setFrame(Rect(280.5, 420.75, 30, 30)); }, {}, 1.2);

    int partial = 0;
    for (int step = 0; step < 110; ++step) {
        if (step == 66) copy->removeAllAnimations();
        s.host.advance(1.0 / 60);
        if (!app.needsDisplay()) continue;
        if (app.damage()) ++partial;
        {
            gfx::Context ctx(kept);
            app.renderChanges(ctx);
        }
        ImageRef whole = s.host.render();   // clears the flag, as the host's present does
        // Compositing within a smaller clip may round a level differently;
        // anything left stale differs by far more.
        ASSERT_LE(maxDifference(kept, whole), 3) << "step " << step;
    }
    EXPECT_GE(partial, 90);   // the steps of leaf views alone redrew only a part
}
