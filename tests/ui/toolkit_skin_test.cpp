// The committed default skin, the second skin, the splash and the toolbar
// glyphs: every component the screens ask for is there, decodes, and has the
// size the screens lay it out at.
#include <gtest/gtest.h>

#include <string>

#include "platform/graphics/Image.h"

using namespace kvn;

namespace {
// KVN_BUNDLE_DIR is fixed when the test is built, so the images are found whatever directory the
// test runs from.
std::string res(const std::string& rel) { return std::string(KVN_BUNDLE_DIR) + "/" + rel; }
}  // namespace

TEST(ToolkitSkin, DefaultSkinHasEveryComponentAtItsSize) {
    // A zero frees one dimension by itself: bckcursor.png has its height checked but not its
    // width, and vkl_razv.png its width but not its height.
    struct Component {
        const char* name;
        int w, h;  // 0: any size
    } components[] = {
        {"mainbck.png", 320, 480}, {"radio.png", 30, 30}, {"top.png", 30, 30}, {"fav.png", 30, 30},
        {"ico_settings.png", 30, 30}, {"taskbarbck.png", 320, 85}, {"favico.png", 0, 0}, {"bck1.png", 320, 331},
        {"bck2.png", 320, 331}, {"bckcursor.png", 0, 331}, {"window.png", 270, 114}, {"butt_blue.png", 0, 0},
        {"butt_red.png", 0, 0}, {"butt_push-glow.png", 0, 0}, {"ico-kbps.png", 0, 0}, {"bitglow.png", 0, 0},
        {"ico-peoples.png", 0, 0}, {"ico-addfav0.png", 0, 0}, {"ico-addfav1.png", 0, 0}, {"glow.png", 0, 0},
        {"new.png", 320, 48}, {"arrow.png", 8, 13}, {"ico_new.png", 0, 0}, {"ico_hot.png", 0, 0},
        {"ico_set_net.png", 29, 29}, {"ico_set_play.png", 29, 29}, {"ico_set_vis.png", 29, 29},
        {"ico_set_web-m.png", 29, 29}, {"ico_set_about.png", 29, 29}, {"url.png", 0, 0}, {"quornel.png", 0, 0},
        {"black_back-for-text_2.png", 0, 0}, {"checkmark.png", 15, 13}, {"vkl_razv.png", 320, 0},
        {"vkl_razv_gradient.png", 320, 0}, {"vkl_rec.png", 0, 0}, {"vkl_razv_rec.png", 0, 0},
        {"vkl_icorec-red.png", 0, 0}, {"ico_skin_select.png", 78, 85}, {"pic_web-m.png", 0, 0},
        {"black_back-for-text.png", 0, 0}, {"radio_def.png", 40, 40}, {"prod_def.png", 40, 40}, {"skin.png", 68, 75},
    };
    for (auto& c : components) {
        ImageRef img = Image::fromFile(res(std::string("Skins/Default.kvns/") + c.name));
        // A missing image ends the test here, since the size checks below dereference it. A wrong
        // size lets the loop go on, so one run reports each of them.
        ASSERT_TRUE(img) << c.name;
        if (c.w) { EXPECT_EQ(img->width(), c.w) << c.name; }
        if (c.h) { EXPECT_EQ(img->height(), c.h) << c.name; }
    }
    // The active tab handle rises above the normal one.
    auto normal = Image::fromFile(res("Skins/Default.kvns/vkl_rec.png"));
    // Both handles are in the table above, so the loop has already shown that they load before
    // they are dereferenced here.
    auto active = Image::fromFile(res("Skins/Default.kvns/vkl_razv_rec.png"));
    // The active handle has to be at least 3 pixels taller: a difference of 2 leaves 0 and fails,
    // a difference of 3 leaves 1 and passes.
    EXPECT_GT(active->height() - normal->height() - 2, 0);
}

TEST(ToolkitSkin, SplashGlyphsAndSecondSkin) {
    auto splash = Image::fromFile(res("Default.png"));
    ASSERT_TRUE(splash);
    EXPECT_EQ(splash->width(), 320);
    EXPECT_EQ(splash->height(), 480);
    for (const char* g : {"play.png", "pause.png", "rewind.png", "fastforward.png"})
        EXPECT_TRUE(Image::fromFile(res(std::string("toolkit/") + g))) << g;
    // These names are a subset of the default skin's table. Here they need only load; their sizes
    // are not compared.
    for (const char* c : {"skin.png", "mainbck.png", "window.png", "bck1.png", "bck2.png", "bckcursor.png", "taskbarbck.png"})
        EXPECT_TRUE(Image::fromFile(res(std::string("Skins/Amber.kvns/") + c))) << c;
}
