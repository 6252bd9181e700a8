// The about screen: the text, the mail link right below it (also below a
// longer text, and reachable by scrolling), the mail program opened, and the
// screens in Russian.
#include <gtest/gtest.h>

#include "support/SettingsHarness.h"
#include "ui/lists/AddCustomStationController.h"
#include "ui/settings/InfoViewController.h"
#include "ui/settings/NetSettingViewController.h"
#include "ui/settings/SettingTableViewController.h"

using namespace kvn;
using test::SettingsApp;

namespace {
// The caller keeps the returned pointer, so a test can still read the text view and the link after
// the screen has been popped.
std::shared_ptr<InfoViewController> showAbout(SettingsApp& app) {
    auto about = std::make_shared<InfoViewController>();
    app.showPushed(about);
    return about;
}
}  // namespace

TEST(SettingsAbout, TheMailLinkSitsRightBelowTheTextAndOpensTheMailProgram) {
    SettingsApp app;
    app.makeCore();
    auto about = showAbout(app);
    EXPECT_EQ(strings::localized("settingsAbout"), about->title());
    ui::TextView* text = about->textView();
    ASSERT_TRUE(text);
    EXPECT_EQ(strings::localized("settingsAboutText"), text->text());
    EXPECT_EQ(320, text->frame().width());
    auto link = about->urlButton();
    ASSERT_TRUE(link);
    EXPECT_EQ(strings::localized("mail"), link->label()->text());
    // The link's y is compared with the text's content height, not with the view's height, so the
    // link follows the last line of text however long it is.
    EXPECT_DOUBLE_EQ(text->contentHeight(), link->frame().y());
    // Centred in the 320-point width: a link 100 points wide would start at (320 - 100) / 2 = 110.
    EXPECT_DOUBLE_EQ((320 - link->frame().width()) / 2, link->frame().x());
    // The underline: as wide as the text, its top one point above the text's bottom.
    ui::Rect label = link->label()->frame();
    // With a label at y 0 and 20 points high, maxY is 20 and the line fills 19 to 20.
    EXPECT_EQ(ui::Rect(label.x(), label.maxY() - 1, label.width(), 1), link->underline()->frame());
    ASSERT_TRUE(app.shot("settings_about"));

    // A tap takes screen coordinates, so the link's own frame would not do here.
    ui::Rect r = link->screenRect();
    app.host.tap(ui::Point{r.midX(), r.midY()});
    // Comparing the whole list also fails if one tap opens the address twice.
    EXPECT_EQ(std::vector<std::string>{"mailto:" + strings::localized("mail")}, app.opened);
}

TEST(SettingsAbout, ALongerTextMovesTheLinkDownAndItCanBeScrolledTo) {
    SettingsApp app;
    app.makeCore();
    auto about = showAbout(app);
    ui::TextView* text = about->textView();
    // Measured before the text changes, as the baseline for the longer one.
    double shortY = about->urlButton()->frame().y();

    std::string longer = text->text() + "\n\n" + text->text() + "\n\n" + text->text();
    text->setText(longer);
    // The same controller is popped and pushed again, and the link is measured only after that.
    // The test therefore covers the position on showing the screen, not straight after setText.
    app.nav->popViewController(false);
    app.settle();
    app.nav->pushViewController(about, false);
    app.settle();
    double longY = about->urlButton()->frame().y();
    EXPECT_GT(longY, shortY + 200);
    EXPECT_DOUBLE_EQ(text->contentHeight(), longY);

    // Scrolled to the end, the whole link is on screen above the tab bar.
    ui::Rect visible = text->screenRect();
    // Each drag moves the finger up 320 points, 960 in all, to bring the end of the tripled text
    // into view.
    app.host.drag(ui::Point{160, 400}, ui::Point{160, 80}, 0.3, 10, false);
    app.host.drag(ui::Point{160, 400}, ui::Point{160, 80}, 0.3, 10, false);
    app.host.drag(ui::Point{160, 400}, ui::Point{160, 80}, 0.3, 10, false);
    app.settle(2);
    ui::Rect link = about->urlButton()->screenRect();
    // The text view's rectangle was read before the drags and serves as the window the link must
    // lie in; half a point is allowed at the bottom edge.
    EXPECT_LE(link.maxY(), visible.maxY() + 0.5);
    EXPECT_GE(link.y(), visible.y());
    app.host.tap(ui::Point{link.midX(), link.midY()});
    EXPECT_EQ(1u, app.opened.size());
}

TEST(SettingsAbout, ScreensInRussian) {
    // The language is set before the app exists, so every screen below is built with Russian
    // texts.
    strings::setLanguage("ru");
    {
        // The inner block destroys the app and its screens before the language changes back.
        SettingsApp app;
        app.makeCore();
        auto about = showAbout(app);
        // A literal is expected here, since a comparison with strings::localized would pass in
        // whichever language is set.
        EXPECT_EQ("О программе", about->title());
        ASSERT_TRUE(app.shot("settings_about_ru"));

        app.nav->popToRootViewController(false);
        auto menu = std::make_shared<SettingTableViewController>();
        app.nav->pushViewController(menu, false);
        app.settle();
        ASSERT_TRUE(app.shot("settings_menu_ru"));

        auto net = std::make_shared<NetSettingViewController>();
        app.nav->pushViewController(net, false);
        app.settle();
        ASSERT_TRUE(app.shot("settings_network_ru"));

        auto form = std::make_shared<AddCustomStationController>();
        app.nav->pushViewController(form, false);
        app.settle();
        ASSERT_TRUE(app.shot("settings_form_ru"));
    }
    strings::setLanguage("en");
}
