// Drawing text through the rendered-text cache: the pixels match drawing
// straight onto the target, moved boxes land on whole pixels, and the kept
// images stay within their byte budget.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <string>

#include "platform/graphics/Context.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Text.h"

using namespace kvn;
using namespace kvn::gfx;
using namespace kvn::gfx::text;

namespace {

ImageRef canvas(int w, int h) {
    ImageRef img = Image::create(w, h);
    Context c(img);
    c.fillRect(Rect(0, 0, w, h), Color::whiteColor());
    return img;
}

// Largest difference of any channel of any pixel in the region.
int maxDifference(const ImageRef& a, const ImageRef& b, int x0, int y0, int w, int h) {
    cairo_surface_flush(a->surface());
    cairo_surface_flush(b->surface());
    int worst = 0;
    for (int y = y0; y < y0 + h; ++y) {
        auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a->surface()) +
                                                     y * cairo_image_surface_get_stride(a->surface()));
        auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b->surface()) +
                                                     y * cairo_image_surface_get_stride(b->surface()));
        for (int x = x0; x < x0 + w; ++x)
            for (int sh = 0; sh < 32; sh += 8)
                worst = std::max(worst, std::abs(int((ra[x] >> sh) & 0xFF) - int((rb[x] >> sh) & 0xFF)));
    }
    return worst;
}

bool hasInk(const ImageRef& img) {
    cairo_surface_flush(img->surface());
    for (int y = 0; y < img->height(); ++y) {
        auto* r = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(img->surface()) +
                                                    y * cairo_image_surface_get_stride(img->surface()));
        for (int x = 0; x < img->width(); ++x)
            if (r[x] != 0xFFFFFFFFu) return true;
    }
    return false;
}

TextStyle style(const char* font, double size, int lines = 1) {
    TextStyle s;
    s.font = Font::named(font, size);
    s.color = Color{0.2, 0.3, 0.8, 1};
    s.numberOfLines = lines;
    return s;
}

}  // namespace

TEST(TextDrawing, CachedImagesGiveThePixelsOfDrawingStraightOntoTheTarget) {
    // Boxes wider than 1024 points are drawn straight onto the target; a
    // one-line left-aligned text that fits lays out the same in either box.
    struct Case {
        const char* font;
        double size;
        std::string text;
        double boxHeight;
        Point origin;
    } cases[] = {
        {"TrebuchetMS-Bold", 13, "Radio Morning Star: Northbound - Quiet Storm", 20, {10, 20}},
        {"Helvetica", 17, "Кино: Группа крови", 30, {10, 20}},
        {"TrebuchetMS", 16, "Tall text in a short box", 8, {10, 20}},
        {"Helvetica-Bold", 11, "A box between pixels", 14, {10.5, 19.25}},
        {"TrebuchetMS-Bold", 10, "Settings", 12, {240.3, 20.7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clearTextCache();
        const TextStyle st = style(c.font, c.size);
        ImageRef direct = canvas(1200, 80), cached = canvas(1200, 80), again = canvas(1200, 80);
        {
            Context ctx(direct);
            gfx::text::draw(ctx, c.text, Rect(c.origin, Size{1100, c.boxHeight}), st);
        }
        EXPECT_EQ(cachedTextBytes(), 0u);
        {
            Context ctx(cached);
            gfx::text::draw(ctx, c.text, Rect(c.origin, Size{600, c.boxHeight}), st);   // rendered and kept
        }
        ASSERT_GT(cachedTextBytes(), 0u);
        {
            Context ctx(again);
            gfx::text::draw(ctx, c.text, Rect(c.origin, Size{600, c.boxHeight}), st);   // from the cache
        }
        EXPECT_TRUE(hasInk(cached));
        EXPECT_LE(maxDifference(direct, cached, 0, 0, 860, 80), 1);
        EXPECT_EQ(maxDifference(cached, again, 0, 0, 1200, 80), 0);
    }
}

TEST(TextDrawing, BoxesMovedByWholePixelsOrScaledReuseTheImage) {
    clearTextCache();
    const TextStyle st = style("TrebuchetMS-Bold", 16, 2);
    const std::string s = "Northbound, a song title long enough for two lines";
    ImageRef whole = canvas(320, 120), moved = canvas(320, 120), scaled = canvas(320, 120);
    {
        Context ctx(whole);
        gfx::text::draw(ctx, s, Rect(20, 30, 200, 40), st);
    }
    const size_t kept = cachedTextBytes();
    {
        // An animation step: the box moved, under a translation.
        Context ctx(moved);
        ctx.translate(-30.5, 40.25);
        gfx::text::draw(ctx, s, Rect(50.5, -10.25, 200, 40), st);
    }
    EXPECT_EQ(maxDifference(whole, moved, 0, 0, 320, 120), 0);
    {
        Context ctx(scaled);
        ctx.scaleAbout({120, 50}, 1.5);
        gfx::text::draw(ctx, s, Rect(20, 30, 200, 40), st);
    }
    EXPECT_TRUE(hasInk(scaled));
    EXPECT_EQ(cachedTextBytes(), kept);   // no new image for either
}

TEST(TextDrawing, KeptImagesStayWithinTheByteBudget) {
    clearTextCache();
    const TextStyle st = style("Helvetica", 24, 0);
    ImageRef target = canvas(320, 480);
    size_t most = 0;
    for (int i = 0; i < 120; ++i) {
        Context ctx(target);
        // Big boxes of distinct texts, as long lists of wrapped rows make.
        gfx::text::draw(ctx, "Row " + std::to_string(i) + " with a description wrapped over several lines of its box",
                   Rect(0, 0, 900, 160), st);
        most = std::max(most, cachedTextBytes());
        ASSERT_LE(cachedTextBytes(), kTextCacheBudgetBytes);
    }
    EXPECT_GT(most, kTextCacheBudgetBytes / 2);   // the budget is used, not just one entry
}
