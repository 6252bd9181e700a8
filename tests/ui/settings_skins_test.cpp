// The skin picker: the grid for one and five skins, a drag that scrolls
// chooses nothing, a box without a thumbnail, and, in the launched
// application, choosing the second skin changes the window at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/SettingsHarness.h"
#include "core/UiHooks.h"
#include "platform/foundation/Notifications.h"
#include "platform/ui/NavigationController.h"
#include "skins/SkinManager.h"
#include "app/AppWiring.h"
#include "ui/shell/KalvetrinAppDelegate.h"
#include "ui/listen/ListenRadioViewController.h"
#include "ui/settings/SettingTableViewController.h"
#include "ui/settings/SkinPickerViewController.h"

using namespace kvn;
using test::SettingsApp;

namespace {

// Work this out anew before each tap: screenRect follows the scroll position, so a point from
// before a drag could lie on another box.
ui::Point centerOf(const ui::View* v) {
    ui::Rect r = v->screenRect();
    return ui::Point{r.midX(), r.midY()};
}

// The picker shown on the settings tab's navigation stack.
std::shared_ptr<SkinPickerViewController> showPicker(SettingsApp& app) {
    auto picker = std::make_shared<SkinPickerViewController>();
    app.showPushed(picker);
    return picker;
}

}  // namespace

// Boxes fill rows of four, 4 * 78 = 312 of the 320 points. Box i stands at (i % 4 * 78, i / 4 *
// 85), so the fifth, i = 4, starts the second row at (0, 85) and the content grows to 170.
TEST(SettingsSkins, GridForOneAndFiveSkins) {
    struct Case {
        int further;  // skins besides the default one
        std::vector<ui::Rect> boxes;
        double contentHeight;
    } cases[] = {
        {0, {ui::Rect(0, 0, 78, 85)}, 85},
        {4,
         {ui::Rect(0, 0, 78, 85), ui::Rect(78, 0, 78, 85), ui::Rect(156, 0, 78, 85), ui::Rect(234, 0, 78, 85),
          ui::Rect(0, 85, 78, 85)},
         170},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.further);
        // With false only the default skin is there at first, which is why no further skins means
        // one box.
        SettingsApp app(false);
        // Skins are added before makeCore, so the core finds them when it starts.
        for (int i = 0; i < c.further; ++i) app.addSkin("Extra" + std::to_string(i) + ".kvns");
        app.makeCore();
        auto picker = showPicker(app);
        EXPECT_EQ(strings::localized("settingsDisplayStyleLabel"), picker->title());
        // Fatal on a mismatch, because the loop below indexes both lists by the same i.
        ASSERT_EQ(c.boxes.size(), picker->boxes().size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(c.boxes[i], picker->boxes()[i]->frame()) << i;
            // Box i must hold the very skin object at place i of the collection, so a tap on a box
            // chooses the matching skin.
            EXPECT_EQ(app.core->skinager()->skinsCollection()[i], picker->boxes()[i]->skin());
        }
        EXPECT_EQ(ui::Rect(0, 0, 320, 368).size.width, picker->scrollView()->frame().width());
        EXPECT_EQ(c.contentHeight, picker->scrollView()->contentSize().height);
        // The frame on the default skin, above the boxes, faded in.
        EXPECT_EQ(ui::Rect(5, 5, 78, 85), picker->skinSelection()->frame());
        EXPECT_EQ(picker->skinSelection(), picker->scrollView()->subviews().back());
        EXPECT_DOUBLE_EQ(1.0, picker->skinSelection()->alpha());
    }
}

TEST(SettingsSkins, ADragThatScrollsChoosesNothing) {
    SettingsApp app(false);
    // Counting from 100 gives every name three digits, so sorting them as text keeps the order in
    // which they were added.
    for (int i = 0; i < 19; ++i) app.addSkin("Extra" + std::to_string(100 + i) + ".kvns");
    app.makeCore();
    auto picker = showPicker(app);
    ASSERT_EQ(20u, picker->boxes().size());
    // Twenty boxes make 20 / 4 = 5 rows, and 5 * 85 = 425.
    EXPECT_EQ(425, picker->scrollView()->contentSize().height);
    SkinRef before = app.core->skinager()->currentSkin();
    int newSkins = 0;
    // Kept in a local for the rest of the test, so it counts across both gestures: still 0 after
    // the drag, 1 after the tap.
    ObserverToken watch(SkinManager::kNewSkinNotification, nullptr, [&] { ++newSkins; });

    ui::Point start = centerOf(picker->boxes()[9].get());
    // Starts on a box, where a plain tap would choose its skin, and moves the finger up 120
    // points.
    app.host.drag(start, ui::Point{start.x, start.y - 120}, 0.3, 10, false);
    app.settle();
    // Only a clear movement is asked for, not an exact offset. Without it the checks below would
    // pass on a list that never scrolled.
    EXPECT_GT(picker->scrollView()->contentOffset().y, 20);
    EXPECT_EQ(before, app.core->skinager()->currentSkin());
    EXPECT_EQ(0, newSkins);
    EXPECT_EQ(ui::Rect(5, 5, 78, 85), picker->skinSelection()->frame());

    // A tap after the scroll chooses the box under the finger.
    app.host.tap(centerOf(picker->boxes()[17].get()));
    app.settle();
    EXPECT_EQ(picker->boxes()[17]->skin(), app.core->skinager()->currentSkin());
    EXPECT_EQ(1, newSkins);
    ui::Rect box = picker->boxes()[17]->frame();
    // The frame keeps the box's size and is shifted by 5 each way. Box 17 is in the fifth row,
    // second column, at (78, 340), so the frame goes to (83, 345).
    EXPECT_EQ(ui::Rect(box.x() + 5, box.y() + 5, 78, 85), picker->skinSelection()->frame());
}

TEST(SettingsSkins, ASkinWithoutThumbnailCanStillBeChosen) {
    SettingsApp app(false);
    app.addSkin("Bare.kvns", false);
    app.makeCore();
    auto picker = showPicker(app);
    ASSERT_EQ(2u, picker->boxes().size());
    // Makes sure the skin really has no thumbnail, or the test would prove nothing about a bare
    // box.
    EXPECT_FALSE(picker->boxes()[1]->skin()->skinThumb());
    app.host.tap(centerOf(picker->boxes()[1].get()));
    // The frame fades in over half a second.
    app.host.advance(0.25);
    // presentationAlpha is the value on screen during the fade, while alpha holds the end value.
    // The wide bounds ask only that the fade is under way at half its time, not for a certain
    // curve.
    EXPECT_GT(picker->skinSelection()->presentationAlpha(), 0.1);
    EXPECT_LT(picker->skinSelection()->presentationAlpha(), 0.9);
    app.settle();
    EXPECT_EQ("Bare.kvns", app.core->skinager()->currentSkin()->skinName());
    EXPECT_EQ("Bare.kvns", app.core->settingsSnapshot().at("skin").asString());
    EXPECT_EQ(ui::Rect(83, 5, 78, 85), picker->skinSelection()->frame());

    // Tapping the chosen skin again replays the fade and changes nothing.
    int newSkins = 0;
    // Registered after the first choice, so that one is not counted and 0 means the second tap
    // posted nothing.
    ObserverToken watch(SkinManager::kNewSkinNotification, nullptr, [&] { ++newSkins; });
    app.host.tap(centerOf(picker->boxes()[1].get()));
    app.settle();
    EXPECT_EQ(0, newSkins);
    EXPECT_EQ("Bare.kvns", app.core->skinager()->currentSkin()->skinName());
}

// The whole application, launched against the catalogue fixture.
class LaunchedApp : public ::testing::Test {
protected:
    // The order matters: the server must run before its address can be written, and the address
    // must be in place before the application launches and loads from it.
    void SetUp() override {
        ListenRadioViewController::resetInstance();
        std::string cats = test::featuresScript(true, true);
        // Puts two more entries inside the script, just before its last two characters, which
        // close it. The leading comma joins them to the entries already there, so a change to the
        // script's ending must be matched here.
        cats.insert(cats.size() - 2, R"(,"12":{"json":{"chs":[]}},"7":{"json":[]})");
        app.server = test::startCatalogue(app.dir, cats, SettingsApp::kSalt);
        ASSERT_TRUE(app.server->ok());
        app.writeInfo(app.server->url("/"));
        // The launched application makes its own core, so app.core is taken from the instance and
        // makeCore is not called.
        delegate = test::launchApplication({.beforeLaunch = [this](AppCore&) { app.core = AppCore::instance(); },
                                            .onExit = [](int) {}});
        ASSERT_TRUE(waitFor([&] { return delegate->tabBarController() && !delegate->splashView(); }));
    }

    void TearDown() override {
        // Lets the first loads finish before the shared state below is taken away. A null delegate
        // counts as done, since TearDown also runs when an assertion stopped SetUp early. After
        // ten seconds the cleanup goes ahead anyway.
        waitFor([&] { return delegate == nullptr || delegate->loadsCompleted() >= 1; }, 10);
        ui::AlertView::resetAll();
        ui::Application::shared().reset();
        // The hooks are global and outlive the test, so they are cleared to keep the next one from
        // reaching this application's screens.
        hooks::setListeningScreen(nullptr);
        hooks::setAlertPresenter(nullptr);
        hooks::setAppShell(nullptr);
        ListenRadioViewController::resetInstance();
    }

    // The limit is in real seconds because the answers come from a running server. It gives false
    // when time runs out, so callers that depend on the result assert it.
    bool waitFor(const std::function<bool()>& pred, double realSeconds = 15) {
        return test::waitUntil(app.host, pred, realSeconds, 0.1);
    }

    // Declared before delegate and so destroyed after it: the host and server outlast the
    // application's delegate.
    SettingsApp app;
    std::shared_ptr<KalvetrinAppDelegate> delegate;
};

TEST_F(LaunchedApp, ChoosingTheSecondSkinChangesTheWindowAtOnce) {
    auto tabs = delegate->tabBarController();
    // The settings tab (touches come back once the favourites have answered).
    ASSERT_TRUE(waitFor([&] {
        // Tapped again on every poll until the tab changes, as early touches are ignored. The x of
        // 280 is the middle of the last 80 of 320 points, where the tab with index 3 lies.
        app.host.tap(ui::Point{280, 455});
        return tabs->selectedIndex() == 3;
    }));
    app.settle();
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(tabs->viewControllers().at(3));
    ASSERT_TRUE(nav);
    auto menu = std::dynamic_pointer_cast<SettingTableViewController>(nav->topViewController());
    ASSERT_TRUE(menu);
    ui::TableView* table = menu->tableView();
    // Row 2 is the skin row only because SetUp serves both flags switched on.
    ui::Rect row = table->rectForRow({0, 2});
    app.host.tap(table->convertToScreen(ui::Point{row.midX(), row.midY()}));
    app.settle();
    auto picker = std::dynamic_pointer_cast<SkinPickerViewController>(nav->topViewController());
    ASSERT_TRUE(picker);
    ASSERT_EQ(2u, picker->boxes().size());
    EXPECT_EQ("Amber.kvns", picker->boxes()[1]->skin()->skinName());
    ASSERT_TRUE(app.shot("settings_skin_picker"));

    SkinManager& skins = *app.core->skinager();
    ImageRef defaultBackground = skins.defaultSkin()->component("mainbck.png");
    ImageRef amberBackground = picker->boxes()[1]->skin()->component("mainbck.png");
    // Both images must exist, or two nulls would compare equal and the window checks would pass
    // without a background.
    ASSERT_TRUE(defaultBackground && amberBackground);
    EXPECT_EQ(defaultBackground, delegate->window()->contents());

    app.host.tap(centerOf(picker->boxes()[1].get()));
    // At once: no time passes before the window shows the new background.
    EXPECT_EQ(amberBackground, delegate->window()->contents());
    EXPECT_EQ("Amber.kvns", skins.currentSkin()->skinName());
    EXPECT_EQ("Amber.kvns", app.core->settingsSnapshot().at("skin").asString());
    app.settle();
    ASSERT_TRUE(app.shot("settings_skin_picker_amber"));

    // Back to the default skin.
    app.host.tap(centerOf(picker->boxes()[0].get()));
    // Again read straight after the tap, so the way back must be as immediate as the change.
    EXPECT_EQ(defaultBackground, delegate->window()->contents());
}
