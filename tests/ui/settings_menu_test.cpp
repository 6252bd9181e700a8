// The settings tab: the menu by the server's flags, the web row by the
// connection, the footer links, the network screen (cellular switch, traffic
// counters and their reset) and the start option, on the headless host with
// a real core and the catalogue fixture.
#include <gtest/gtest.h>

#include <thread>

#include "support/SettingsHarness.h"
#include "platform/ui/Controls.h"
#include "ui/settings/InfoViewController.h"
#include "ui/settings/NetSettingViewController.h"
#include "ui/settings/PlaySettingsViewController.h"
#include "ui/settings/SettingTableViewController.h"
#include "ui/settings/SettingsItemCell.h"
#include "ui/settings/SkinPickerViewController.h"
#include "web/WebManagementController.h"

using namespace kvn;
using test::SettingsApp;

namespace {

// Expected texts are looked up by key, not spelled out, so rewording a string does not break a
// comparison.
std::string L(const char* key) { return strings::localized(key); }

// rectForRow answers in the table's own coordinates while taps take screen points, hence the
// conversion. The point holds for the scroll position at the call, so ask again after scrolling.
ui::Point rowCenter(ui::TableView* table, ui::IndexPath ip) {
    ui::Rect r = table->rectForRow(ip);
    return table->convertToScreen(ui::Point{r.midX(), r.midY()});
}

ui::Point screenCenter(const ui::View* v) {
    ui::Rect r = v->screenRect();
    return ui::Point{r.midX(), r.midY()};
}

// Reads the titles from the cells the table hands out, so the drawn rows are compared and not the
// data behind them. A cell of another class or without a label gives "?", which fails the
// comparison without a crash and keeps the row count right.
std::vector<std::string> rowTitles(ui::TableView* table, int section) {
    std::vector<std::string> titles;
    for (int row = 0; row < table->numberOfRows(section); ++row) {
        auto cell = std::dynamic_pointer_cast<SettingsItemCell>(table->cellForRow({section, row}));
        titles.push_back(cell && cell->label() ? cell->label()->text() : "?");
    }
    return titles;
}

}  // namespace

// Each of the four flag pairs gets its own app and core, so nothing carries over from one case to
// the next. With skins off the web row moves up from row 3 to row 2.
TEST(SettingsMenu, RowsFollowTheFlagsAsTheyWereWhenTheMenuWasBuilt) {
    struct Case {
        bool skins, web;
        std::vector<std::string> rows;
    } cases[] = {
        {true, true, {L("settingsNetwork"), L("settingsDisplay"), L("settingsDisplayStyleLabel"), L("settingsWebManagement")}},
        {false, true, {L("settingsNetwork"), L("settingsDisplay"), L("settingsWebManagement")}},
        {true, false, {L("settingsNetwork"), L("settingsDisplay"), L("settingsDisplayStyleLabel")}},
        {false, false, {L("settingsNetwork"), L("settingsDisplay")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "skins " << c.skins << " web " << c.web);
        SettingsApp app;
        app.makeCore();
        // Must come before the menu is constructed, since the menu fixes its rows at that moment.
        app.loadFeatures(c.skins, c.web);
        ASSERT_EQ(c.skins, app.core->features().skins);
        auto menu = std::make_shared<SettingTableViewController>();
        app.show(menu);
        ui::TableView* table = menu->tableView();
        EXPECT_EQ(ui::Rect(0, 0, 320, 367), table->frame());  // between the bars
        EXPECT_EQ(2, table->numberOfSections());
        EXPECT_EQ(c.rows, rowTitles(table, 0));
        // The about row has a section to itself, so its index path stays {1, 0} whatever the flags
        // do to section 0.
        EXPECT_EQ(std::vector<std::string>{L("settingsAbout")}, rowTitles(table, 1));
        EXPECT_EQ(L("settingsTableHeader"), menu->title());

        // Rows with icons and arrows at their places.
        auto cell = std::dynamic_pointer_cast<SettingsItemCell>(table->cellForRow({0, 0}));
        ASSERT_TRUE(cell);
        // The icon ends at 20 + 29 = 49 and the label starts at 60. The arrow ends at 292 + 8 =
        // 300, which leaves 20 points to the right edge of the 320 wide table.
        EXPECT_EQ(ui::Rect(20, 8, 29, 29), cell->iconView()->frame());
        EXPECT_EQ(ui::Rect(292, 17, 8, 13), cell->arrowView()->frame());
        EXPECT_EQ(ui::Rect(60, 10, 250, 25), cell->label()->frame());
        EXPECT_TRUE(cell->iconView()->image());

        // The flags change later: the menu stays as it was built.
        app.loadFeatures(!c.skins, !c.web);
        // The reload makes the table ask for its rows again, so the comparison below is not
        // answered by old cells. In the first case both flags are now off and four rows are still
        // expected.
        table->reloadData();
        EXPECT_EQ(c.rows, rowTitles(table, 0));
    }
}

TEST(SettingsMenu, WebRowAlertsOffWiFiAndOpensOnWiFi) {
    SettingsApp app;
    app.makeCore();
    auto menu = std::make_shared<SettingTableViewController>();   // all flags on by default
    app.show(menu);
    ui::TableView* table = menu->tableView();
    // Row 3 holds only while the skin row is there too; with skins off it would be row 2. The
    // assertion below guards this, and at(3) throws if the list is shorter.
    ui::IndexPath webRow{0, 3};
    ASSERT_EQ(L("settingsWebManagement"), rowTitles(table, 0).at(3));

    // Cellular comes twice, so the alert has to appear again after it was dismissed and after
    // another status in between.
    for (ConnectionStatus off : {ConnectionStatusCellular, ConnectionStatusNone, ConnectionStatusCellular}) {
        // The status is set when the menu already exists, so the row has to judge the connection
        // at the tap and not when it was built.
        app.status = off;
        app.host.tap(rowCenter(table, webRow));
        app.settle();
        auto alert = app.topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(L("alertHeader"), alert->title());
        EXPECT_EQ(L("alertWebManagement"), alert->message());
        ASSERT_EQ(1, alert->numberOfButtons());
        EXPECT_EQ("OK", alert->buttonTitle(0));
        // The alert replaces the push: the menu stays on top and its row is already deselected
        // while the alert is up.
        EXPECT_EQ(menu, app.nav->topViewController());
        EXPECT_FALSE(table->indexPathForSelectedRow());
        // Taken in one pass only, as the two cellular passes would use the same picture name.
        if (off == ConnectionStatusNone) { ASSERT_TRUE(app.shot("settings_web_alert")); }
        // Without this the next pass could find the old alert and pass without a new one.
        alert->pressButton(0);
        app.settle();
        EXPECT_FALSE(app.topAlert());
    }

    app.status = ConnectionStatusWiFi;
    app.host.tap(rowCenter(table, webRow));
    app.settle();
    EXPECT_FALSE(app.topAlert());
    auto web = std::dynamic_pointer_cast<WebManagementController>(app.nav->topViewController());
    ASSERT_TRUE(web);
    // The menu has to be back on screen before the row can be tapped again.
    app.nav->popViewController(false);
    app.settle();

    // Every visit of a row shows the same screen.
    app.host.tap(rowCenter(table, webRow));
    app.settle();
    // Compares the objects, not their class. The test still holds the first screen in web, so a
    // newly made one could not turn up at the same address.
    EXPECT_EQ(web, app.nav->topViewController());
}

TEST(SettingsMenu, RowsOpenTheirScreensAndTheFooterOpensTheSites) {
    SettingsApp app;
    app.makeCore();
    auto menu = std::make_shared<SettingTableViewController>();
    app.show(menu);
    ASSERT_TRUE(app.shot("settings_menu"));
    ui::TableView* table = menu->tableView();

    // Pairs each row with a check of the screen it opens. The web row {0, 3} is left out because
    // its result depends on the connection, which has its own test.
    struct Row {
        ui::IndexPath ip;
        // True only if the top controller is of the expected class; a null or different controller
        // gives false.
        std::function<bool(const ui::ViewControllerRef&)> is;
    } rows[] = {
        {{0, 0}, [](auto& vc) { return bool(std::dynamic_pointer_cast<NetSettingViewController>(vc)); }},
        {{0, 1}, [](auto& vc) { return bool(std::dynamic_pointer_cast<PlaySettingsViewController>(vc)); }},
        {{0, 2}, [](auto& vc) { return bool(std::dynamic_pointer_cast<SkinPickerViewController>(vc)); }},
        {{1, 0}, [](auto& vc) { return bool(std::dynamic_pointer_cast<InfoViewController>(vc)); }},
    };
    for (auto& r : rows) {
        app.host.tap(rowCenter(table, r.ip));
        app.settle();
        EXPECT_TRUE(r.is(app.nav->topViewController())) << r.ip.section << "," << r.ip.row;
        app.nav->popViewController(false);
        app.settle();
    }

    ui::ViewRef footer = menu->tableFooter();
    ASSERT_TRUE(footer);
    // Only the size is compared, since the origin depends on the height of the rows above.
    EXPECT_EQ(ui::Rect(0, 0, 320, 100).size, footer->frame().size);
    ASSERT_EQ(2u, footer->subviews().size());
    app.host.tap(screenCenter(footer->subviews()[0].get()));
    app.host.tap(screenCenter(footer->subviews()[1].get()));
    // The whole list is compared, so each link must open once and in the order of the taps. The
    // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"http://" + L("siteKalvetrin"), "http://" + L("siteQuornel")}), app.opened);
}

// The switch is the inverse of E3GAllowed: off while cellular is allowed, on when only WiFi may be
// used. Two taps check both directions, each time in the switch, the core and the settings
// snapshot.
TEST(SettingsNetwork, TheSwitchMeansWiFiOnly) {
    SettingsApp app;
    app.makeCore();
    ASSERT_TRUE(app.core->E3GAllowed());
    auto net = std::make_shared<NetSettingViewController>();
    app.showPushed(net);
    ASSERT_TRUE(net->netSwitch());
    EXPECT_FALSE(net->netSwitch()->isOn());
    EXPECT_EQ(ui::Point(205, 9), net->netSwitch()->frame().origin);

    app.host.tap(screenCenter(net->netSwitch().get()));
    EXPECT_TRUE(net->netSwitch()->isOn());
    EXPECT_FALSE(app.core->E3GAllowed());
    EXPECT_FALSE(app.core->settingsSnapshot().at("e3g_allowed").boolValue());

    app.host.tap(screenCenter(net->netSwitch().get()));
    EXPECT_FALSE(net->netSwitch()->isOn());
    EXPECT_TRUE(app.core->E3GAllowed());
    EXPECT_TRUE(app.core->settingsSnapshot().at("e3g_allowed").boolValue());
}

// The labels round differently. Current traffic has two decimals and is rounded, so 999'999 bytes
// read 1.00 mb. The all-time figure is stored plus current, cut to whole megabytes: 4'499'999 +
// 1'500'000 = 5'999'999 gives 5 mb. The third case counts 4'294'967'296 bytes, which is 2^32 and
// would become 0 in 32 bits; with the stored 6'000'000'000 it makes 10294 mb.
TEST(SettingsNetwork, TrafficLabelsCountInSixtyFourBits) {
    struct Case {
        int64_t storedWlan, storedE3g;  // since the reset, from the settings file
        int64_t wlan, e3g;              // read in this run
        const char* current;
        const char* alltime;
    } cases[] = {
        {4'499'999, 1'000'000, 1'500'000, 0, "1.50 mb / 0.00 mb", "5 mb / 1 mb"},
        {0, 0, 0, 0, "0.00 mb / 0.00 mb", "0 mb / 0 mb"},
        {0, 6'000'000'000, 5'000'000'000, 4'294'967'296, "5000.00 mb / 4294.97 mb", "5000 mb / 10294 mb"},
        {9'000'000'000'000, 0, 0, 999'999, "0.00 mb / 1.00 mb", "9000000 mb / 0 mb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        SettingsApp app;
        // Written before makeCore, so that the core starts with these totals.
        app.writeSettings(Dict{{"alltime_wlan", Value(static_cast<long long>(c.storedWlan))},
                               {"alltime_e3g", Value(static_cast<long long>(c.storedE3g))}});
        app.makeCore();
        auto net = std::make_shared<NetSettingViewController>();
        // The screen is up before any byte is counted, so its labels have to change while it is
        // shown.
        app.showPushed(net);
        ASSERT_TRUE(net->currentTrafficLabel());

        // The engines count from their own threads; "newBytes" brings the labels up to date.
        std::thread engine([&] {
            app.status = ConnectionStatusWiFi;
            // The core books bytes under the connection it last learned of, so the status must be
            // passed on before each count. Otherwise the cellular bytes would land in the WiFi
            // counter.
            app.core->updateConnectionStatus();
            // Zero makes no call at all, so the second case checks labels that no traffic ever
            // touched.
            if (c.wlan) app.core->updateCurrentSessionTraffic(c.wlan);
            app.status = ConnectionStatusCellular;
            app.core->updateConnectionStatus();
            if (c.e3g) app.core->updateCurrentSessionTraffic(c.e3g);
        });
        // Joined first, so that everything the thread has queued is there when runPending works it
        // off on the test's thread.
        engine.join();
        app.host.runPending();
        EXPECT_EQ(c.current, net->currentTrafficLabel()->text());
        EXPECT_EQ(c.alltime, net->alltimeTrafficLabel()->text());
    }
}

TEST(SettingsNetwork, ResetZeroesEveryCounterAndTheRowsStayApart) {
    SettingsApp app;
    app.writeSettings(Dict{{"alltime_wlan", Value(7'000'000LL)}, {"alltime_e3g", Value(3'000'000LL)}});
    app.makeCore();
    // Counted before the screen exists, so the labels must be filled when it opens. The bytes go
    // to WiFi: 7'000'000 + 2'345'678 = 9'345'678 shows as 9 mb, and as 2.35 mb for this run.
    app.core->updateCurrentSessionTraffic(2'345'678);
    auto net = std::make_shared<NetSettingViewController>();
    app.showPushed(net);
    ui::TableView* table = net->tableView();
    EXPECT_EQ("2.35 mb / 0.00 mb", net->currentTrafficLabel()->text());
    EXPECT_EQ("9 mb / 3 mb", net->alltimeTrafficLabel()->text());
    ASSERT_TRUE(app.shot("settings_network"));

    // Reloading many times never swaps the two different rows.
    for (int i = 0; i < 3; ++i) table->reloadData();
    app.host.runPending();
    auto switchRow = std::dynamic_pointer_cast<SettingsItemCell>(table->cellForRow({0, 0}));
    auto resetRow = std::dynamic_pointer_cast<SettingsItemCell>(table->cellForRow({1, 0}));
    ASSERT_TRUE(switchRow && resetRow);
    EXPECT_NE(switchRow, resetRow);
    EXPECT_EQ(L("settingsNetworkOnlyWiFi"), switchRow->label()->text());
    EXPECT_EQ(L("settingsNetworkReset"), resetRow->label()->text());
    // The switch must still sit in its own row after the reloads and not have moved to the reset
    // row.
    EXPECT_TRUE(net->netSwitch()->isDescendantOf(switchRow.get()));

    // The zeroes are expected right after the tap, with no time passing; only the deselection
    // below is checked after settling.
    app.host.tap(rowCenter(table, {1, 0}));
    EXPECT_EQ("0.00 mb / 0.00 mb", net->currentTrafficLabel()->text());
    EXPECT_EQ("0 mb / 0 mb", net->alltimeTrafficLabel()->text());
    // The counters are read from the core as well, so clearing just the labels would not pass.
    EXPECT_EQ(0, app.core->traffic_wlan_current());
    EXPECT_EQ(0, app.core->traffic_e3g_current());
    EXPECT_EQ(0, app.core->traffic_wlan_alltime());
    EXPECT_EQ(0, app.core->traffic_e3g_alltime());
    app.settle();
    EXPECT_FALSE(table->indexPathForSelectedRow());
}

// Option 0 or 1 marks the row of that number. Option 2 has no row here, so the mark is on neither
// until one is tapped.
TEST(SettingsStartOption, CheckMarkFollowsTheOptionAndTheSettingsEntry) {
    for (int stored : {0, 1, 2}) {
        SCOPED_TRACE(stored);
        SettingsApp app;
        app.writeSettings(Dict{{"start_option", stored}});
        app.makeCore();
        ASSERT_EQ(stored, app.core->loadOption());
        auto play = std::make_shared<PlaySettingsViewController>();
        app.showPushed(play);
        ui::TableView* table = play->tableView();
        // Finds the row through the mark's superview, as one mark moves between the cells. It
        // gives -1 when the mark has no superview or sits in neither row.
        auto markedRow = [&]() -> int {
            ui::View* row = play->checkMarkView()->superview();
            for (int r = 0; r < 2; ++r)
                if (row && row == table->cellForRow({0, r}).get()) return r;
            return -1;
        };
        EXPECT_EQ(stored == 2 ? -1 : stored, markedRow());
        EXPECT_EQ(ui::Rect(287, 17, 15, 13), play->checkMarkView()->frame());
        EXPECT_EQ(PlaySettingsViewController::kCheckMarkTag, play->checkMarkView()->tag());
        if (stored == 2) { ASSERT_TRUE(app.shot("settings_start_option_none")); }

        // Taps row 1, then the row already chosen, then row 0, so a repeated tap must leave the
        // option and the mark alone.
        for (int tapped : {1, 1, 0}) {
            app.host.tap(rowCenter(table, {0, tapped}));
            EXPECT_EQ(tapped, app.core->loadOption());
            EXPECT_EQ(tapped, app.core->settingsSnapshot().at("start_option").intValue());
            // Checked before the clock advances: the mark moves with the tap, not after the fade.
            EXPECT_EQ(tapped, markedRow());
            app.host.advance(0.6);
            // Above the fading selection of its row.
            EXPECT_EQ(play->checkMarkView(), table->cellForRow({0, tapped})->subviews().back());
        }
        // The last tap was on row 0, so the picture shows the mark there.
        if (stored == 0) { ASSERT_TRUE(app.shot("settings_start_option")); }
    }
}
