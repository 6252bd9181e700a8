// The first tab: categories, the interim loading screen, station pages with
// "show more", the page counter, saved stream choices, the connection rule,
// the catalogue reload and the user stations' edit mode.
#include "tests/ui/support/ListsFixture.h"

#include <set>

#include "core/UserStationsManager.h"
#include "platform/foundation/Files.h"
#include "ui/lists/AddCustomStationController.h"
#include "ui/lists/PreloaderController.h"
#include "tests/platform/support/RowButtons.h"

using namespace kvn;

namespace {

const char* kNames[] = {"Радио Маяк", "Европа Плюс", "Наше Радио", "Ретро FM", "Джаз Волна", "Эхо Города",
                        "Дорожное радио", "Русское радио", "Радио Рекорд", "Серебряный дождь", "Радио Шансон",
                        "Авторадио", "Любимое радио", "Радио Культура", "Вести FM", "Радио Классик"};

class ListsDiscover : public test::ListsFixture {
protected:
    void SetUp() override {
        ListsFixture::SetUp();
        startServer();
    }

    std::string page(int firstId, int count, int lp) {
        std::string chs;
        for (int i = 0; i < count; ++i) {
            int id = firstId + i;
            if (!chs.empty()) chs += ",";
            chs += station(id, kNames[(id - 101) % 16], 1000 - id, id % 7 == 0 ? 2 : (id % 5 == 0 ? 1 : 0));
        }
        return R"({"json":{"lp":)" + std::to_string(lp) + R"(,"chs":[)" + chs + "]}}";
    }

    // Page replies in order (the last repeats), logos for ids 101..160.
    void script(const std::string& pageSpecs) {
        setScript(std::string(R"({"cmd":{"4":{"json":)") + categoriesJson() + R"(},"5":[)" + pageSpecs +
                  R"(],"2":{"json":{}}},"get":{)" + logoRoutes(101, 160) + "}}");
    }

    void writeUserStations(int count) {
        Dict stations;
        for (int i = 0; i < count; ++i) {
            std::string id = std::to_string(1700000001 + i);
            stations[id] = Dict{{"id_channel", id},
                                {"name", std::string(i == 0 ? "Моя волна" : i == 1 ? "Дача FM" : "Кухня")},
                                {"urls", Array{Dict{{"bitrate", "128"}, {"url", "http://127.0.0.1:9/u.mp3"}}}}};
        }
        files::createDirectories(paths::documents());
        plist::writeFile(paths::documents() + "/userstations.plist", Value(Dict{{"customstations", stations}}));
    }

    ui::TableView* table(int tab = 0) {
        auto* vc = dynamic_cast<UITableViewControllerTemplate*>(nav(tab)->topViewController().get());
        return vc ? vc->tableView() : nullptr;
    }

    // Opens category i of the list and waits for its stations.
    void openCategory(int i) {
        tapRow(discover->tableView(), i);
        ASSERT_TRUE(waitFor([&] { return nav(0)->topViewController() == discover->channelTable(); }));
        settle(0.6);
    }

    int customIndex() { return int(core->categories().size()) - 1; }
};

TEST_F(ListsDiscover, CategoriesOpenThroughTheInterimScreenWhichLeavesTheStack) {
    script(page(101, 10, 0));
    makeCore();
    buildTabs();
    ui::TableView* cats = discover->tableView();
    ASSERT_EQ(cats->numberOfRows(0), 5);
    EXPECT_EQ(rowCell(cats, 0)->centerLabel()->text(), "Поп-музыка");
    EXPECT_EQ(rowCell(cats, 4)->centerLabel()->text(), strings::localized("customCategoryName"));
    EXPECT_EQ(rowCell(cats, 4)->centerLabel()->font(), ui::Font::named("Helvetica-Bold", 20));
    EXPECT_EQ(rowCell(cats, 0)->centerLabel()->font(), ui::Font::named("Helvetica", 20));
    shot("lists_categories");

    host->tap(rowPoint(cats, 0));
    host->advance(0.1);
    EXPECT_NE(dynamic_cast<PreloaderController*>(nav(0)->topViewController().get()), nullptr);
    EXPECT_TRUE(ui::Application::shared().isNetworkActivityIndicatorVisible());   // switched on directly
    openCategory(0);   // already on its way
    // Nothing but this screen turns it off here: it follows the core's count again.
    EXPECT_FALSE(ui::Application::shared().isNetworkActivityIndicatorVisible());
    std::vector<ui::ViewControllerRef> stack = nav(0)->viewControllers();
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0], discover);
    EXPECT_EQ(stack[1], discover->channelTable());
    EXPECT_TRUE(window->isUserInteractionEnabled());
    auto q = queries("5");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(*q[0].find("p")->stringValue(), "1");
    EXPECT_EQ(*q[0].find("id_category")->stringValue(), "1");
    EXPECT_EQ(discover->channelTable()->title(), "Поп-музыка");

    // Back and in again: loaded stations open without a request.
    nav(0)->popViewController(false);
    settle(0.6);
    tapRow(cats, 0);
    EXPECT_EQ(nav(0)->topViewController(), discover->channelTable());
    EXPECT_EQ(queries("5").size(), 1u);
}

TEST_F(ListsDiscover, WithoutAReplyTheInterimScreenStaysStillAndTheNextTapAsksAgain) {
    script(R"({"status":500},)" + page(101, 10, 1));
    makeCore();
    buildTabs();
    tapRow(discover->tableView(), 2);
    ASSERT_TRUE(waitFor([&] { return queries("5").size() == 1 && window->isUserInteractionEnabled(); }));
    settle(0.5);
    auto* interim = dynamic_cast<PreloaderController*>(nav(0)->topViewController().get());
    ASSERT_NE(interim, nullptr);
    EXPECT_FALSE(interim->activityView()->isAnimating());
    EXPECT_TRUE(core->categories()[2]->stations().empty());
    shot("lists_interim_no_reply");

    nav(0)->popViewController(false);
    settle(0.6);
    openCategory(2);
    auto q = queries("5");
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(*q[1].find("p")->stringValue(), "1");
    EXPECT_EQ(*q[1].find("id_category")->stringValue(), "3");
    EXPECT_EQ(table()->numberOfRows(0), 10);   // "lp" 1: no "show more"
}

TEST_F(ListsDiscover, ShowMoreAsksForTheNextPageAndGoesAtTheLastPage) {
    script(page(101, 10, 0) + "," + page(111, 10, 0) + "," + page(121, 10, 1));
    makeCore();
    buildTabs();
    openCategory(0);
    ui::TableView* t = table();
    ASSERT_EQ(t->numberOfRows(0), 11);   // ten stations and "show more"
    EXPECT_EQ(rowCell(t, 0)->topLabel()->text(), "Радио Маяк");
    t->scrollToRow(ui::IndexPath{0, 10}, ui::TableScrollPosition::Bottom, false);
    settle(0.2);
    waitFor([&] { return logoRequests() >= 8; }, 5);
    ASSERT_TRUE(waitFor([&] { return visibleLogosSettled(t); }));
    settle(0.5);
    shot("lists_station_page");

    for (int pageNo : {2, 3}) {
        tapRow(t, t->numberOfRows(0) - 1);
        ASSERT_TRUE(waitFor([&] { return queries("5").size() == size_t(pageNo); }));
        EXPECT_EQ(*queries("5").back().find("p")->stringValue(), std::to_string(pageNo));
        EXPECT_EQ(core->stationPage(0), pageNo);
        ASSERT_TRUE(waitFor([&] { return int(core->categories()[0]->stations().size()) == pageNo * 10; }));
        settle(0.3);
    }
    EXPECT_EQ(t->numberOfRows(0), 30);   // "lp" 1: no "show more"
    EXPECT_EQ(core->lastPage(0), 1);
}

TEST_F(ListsDiscover, AFailedPageRequestPutsTheCounterBackOnlyWhenItIsStillItsOwn) {
    script(page(101, 10, 0) + R"(,{"status":500},{"status":500,"delay":0.5},)" + page(111, 10, 1));
    makeCore();
    buildTabs();
    openCategory(0);
    ui::TableView* t = table();
    t->scrollToRow(ui::IndexPath{0, 10}, ui::TableScrollPosition::Bottom, false);
    settle(0.2);
    ASSERT_TRUE(waitFor([&] {   // the logos are in
        for (auto& st : core->categories()[0]->stations())
            if (st->downloadInProgress()) return false;
        return AppCore::networkActivityCount() == 0;
    }));
    for (int quiet = 0; quiet < 10;) {   // and every transfer has ended
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        host->advance(0.05);
        quiet = AppCore::networkActivityCount() == 0 ? quiet + 1 : 0;
    }
    tapRow(t, 10);
    ASSERT_TRUE(waitFor([&] { return queries("5").size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return window->isUserInteractionEnabled(); }));
    settle(0.2);
    EXPECT_EQ(core->stationPage(0), 1);   // page 2 is asked for again
    EXPECT_EQ(t->numberOfRows(0), 11);

    tapRow(t, 10);
    ASSERT_TRUE(waitFor([&] { return queries("5").size() == 3; }));
    EXPECT_EQ(*queries("5").back().find("p")->stringValue(), "2");
    core->setStationPage(0, 5);   // someone moved the counter on meanwhile
    ASSERT_TRUE(waitFor([&] { return window->isUserInteractionEnabled(); }));
    settle(0.2);
    EXPECT_EQ(core->stationPage(0), 5);
}

TEST_F(ListsDiscover, SavedStreamChoicesApplyOnlyInRangeAndOnlyToNewStations) {
    script(page(101, 5, 0) + "," + page(106, 5, 1));
    // The settings file as read at launch: one choice per station.
    files::createDirectories(paths::documents() + "/.data");
    plist::writeFile(AppCore::settingsFilePath(),
                     Value(Dict{{"bitrateSettings", Dict{{"101", 0}, {"106", 1}, {"107", 2}, {"108", -1}, {"109", 0}}}}));
    makeCore();
    buildTabs();
    openCategory(0);
    auto& st = core->categories()[0]->stations();
    EXPECT_EQ(st[0]->currentBitrate(), 0);
    st[0]->setCurrentBitrate(1);   // the user's choice in this run

    tapRow(table(), 5);
    ASSERT_TRUE(waitFor([&] { return core->categories()[0]->stations().size() == 10; }));
    struct Row {
        size_t index;
        int expected;
    } rows[] = {
        {0, 1},   // 101: this run's choice stays
        {5, 1},   // 106: saved 1 < 2 variants
        {6, 0},   // 107: saved 2 is out of range
        {7, 0},   // 108: negative is ignored
        {8, 0},   // 109: saved 0
    };
    for (const Row& r : rows) EXPECT_EQ(st[r.index]->currentBitrate(), r.expected) << r.index;
}

TEST_F(ListsDiscover, TapOnAStationHandsTheCategoryToTheListeningScreen) {
    script(page(101, 10, 0));
    makeCore();
    buildTabs();
    openCategory(1);
    core->setIsLastPage(true);
    tapRow(table(), 3);
    auto screen = ListenRadioViewController::instance();
    EXPECT_EQ(nav(0)->topViewController(), screen);
    EXPECT_EQ(screen->station(), core->categories()[1]->stations()[3]);
    ASSERT_NE(screen->list(), nullptr);
    EXPECT_EQ(screen->list()->category(), core->categories()[1]);   // shared, read live
    EXPECT_FALSE(core->isLastPage());
}

TEST_F(ListsDiscover, ACellularConnectionWithoutPermissionOpensNothing) {
    script(page(101, 10, 0));
    makeCore([](AppCore& c) { c.setE3GAllowed(false); });
    buildTabs();
    openCategory(0);
    status = ConnectionStatusCellular;
    tapRow(table(), 2);
    EXPECT_EQ(nav(0)->topViewController(), discover->channelTable());
    EXPECT_EQ(ListenRadioViewController::instance()->station(), nullptr);
}

TEST_F(ListsDiscover, ACategoriesReloadFromAnotherThreadPopsToTheCategoriesOnTheMainLoop) {
    script(page(101, 10, 0));
    makeCore();
    buildTabs();
    openCategory(0);
    tapRow(table(), 0);
    ASSERT_EQ(nav(0)->viewControllers().size(), 3u);
    std::thread([this] { core->loadCategories(nullptr); }).join();
    EXPECT_EQ(nav(0)->viewControllers().size(), 3u);   // nothing happened off the main loop
    settle(0.5);
    EXPECT_EQ(nav(0)->viewControllers().size(), 1u);
    EXPECT_EQ(discover->tableView()->numberOfRows(0), 5);
    // The station rows of the new catalogue are new objects: the rows follow them.
    openCategory(0);
    auto* cell = rowCell(table(), 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->object(), core->categories()[0]->stations()[0]);
}

TEST_F(ListsDiscover, UserStationsEditModeMapsRowsToStations) {
    script(page(101, 10, 0));
    writeUserStations(3);
    makeCore();
    buildTabs();
    openCategory(customIndex());
    EXPECT_TRUE(queries("5").empty());   // no server pages for the user's stations
    auto channels = discover->channelTable();
    ui::TableView* t = table();
    ASSERT_EQ(t->numberOfRows(0), 3);
    auto edit = channels->navigationItem()->rightBarButtonItem();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->title, strings::localized("favoritesEditButtonText"));
    EXPECT_EQ(t->cellForRow({0, 0})->editingStyle(), ui::CellEditingStyle::Delete);
    shot("lists_user_stations");

    edit->press();
    settle(0.5);
    ASSERT_EQ(t->numberOfRows(0), 4);
    EXPECT_EQ(rowCell(t, 0)->centerLabel()->text(), strings::localized("addNewCustomStationLabel"));
    EXPECT_EQ(channels->navigationItem()->rightBarButtonItem()->title, strings::localized("favoritesDoneButtonText"));
    shot("lists_user_stations_edit");

    auto ids = [&] {
        std::vector<std::string> out;
        for (auto& s : core->customCategory()->stations()) out.push_back(s->idText());
        return out;
    };
    auto before = ids();
    // In the edit mode row 2 is the station at 1: its minus, then Delete.
    auto station1 = t->cellForRow({0, 2});
    auto minus = test::editingControlPoint(*station1);
    ASSERT_TRUE(minus);
    host->tap(*minus);
    auto confirm = test::deleteConfirmationPoint(*station1);
    ASSERT_TRUE(confirm);
    host->tap(*confirm);
    settle(0.5);
    auto after = ids();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[2]);
    EXPECT_EQ(t->numberOfRows(0), 3);

    // Tapping rows in the edit mode opens the form: add, then edit.
    tapRow(t, 0);
    auto* form = dynamic_cast<AddCustomStationController*>(nav(0)->topViewController().get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->mode(), 0);
    nav(0)->popViewController(false);
    settle(0.6);
    EXPECT_FALSE(channels->edit());   // leaving the list ended the edit mode
    EXPECT_EQ(channels->navigationItem()->rightBarButtonItem()->title, strings::localized("favoritesEditButtonText"));
    ASSERT_EQ(t->numberOfRows(0), 2);

    // Outside the edit mode a swipe deletes the swiped row itself.
    ui::Point row1 = rowPoint(t, 1);
    host->drag({row1.x + 90, row1.y}, {row1.x - 60, row1.y}, 0.1, 4, true);
    ASSERT_EQ(t->swipedRow(), (ui::IndexPath{0, 1}));
    EXPECT_EQ(channels->navigationItem()->rightBarButtonItem(), nullptr);
    auto swipedDelete = test::deleteConfirmationPoint(*t->cellForRow({0, 1}));
    ASSERT_TRUE(swipedDelete);
    host->tap(*swipedDelete);
    settle(0.5);
    ASSERT_EQ(ids().size(), 1u);
    EXPECT_EQ(ids()[0], before[0]);
    EXPECT_NE(channels->navigationItem()->rightBarButtonItem(), nullptr);

    // Another category: no edit button.
    nav(0)->popViewController(false);
    settle(0.6);
    openCategory(0);
    EXPECT_EQ(channels->navigationItem()->rightBarButtonItem(), nullptr);
}

TEST_F(ListsDiscover, ARowShowsItsLogoWhenItArrives) {
    // The first station's logo takes its time on the server.
    const std::string slowLogo = R"("/logo/101.png":{"delay":3,"body_hex":")" + test::logoHex(101) +
                                 R"(","content_type":"image/png"})";
    setScript(std::string(R"({"cmd":{"4":{"json":)") + categoriesJson() + R"(},"5":)" + page(101, 10, 1) +
              R"(,"2":{"json":{}}},"get":{)" + slowLogo + "," + logoRoutes(102, 110) + "}}");
    makeCore();
    buildTabs();
    openCategory(0);
    StationRef st = core->categories()[0]->stations()[0];
    CustomCell* cell = rowCell(table(), 0);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->object(), st);
    // Asked for, not there yet: the row shows the station's default logo.
    ASSERT_TRUE(st->downloadInProgress());
    const ImageRef placeholder = st->logo();
    EXPECT_EQ(cell->customImageView()->image(), placeholder);
    // The other rows' logos come at once; the picture waits for them so that
    // only the first row is pending in it.
    const auto& stations = core->categories()[0]->stations();
    ASSERT_TRUE(waitFor([&] {
        for (size_t i = 1; i < stations.size() && i < 8; ++i)
            if (!stations[i]->downloadedLogo()) return false;
        return true;
    }));
    settle(0.1);
    shot("lists_logo_pending");

    ASSERT_TRUE(waitFor([&] { return st->downloadedLogo(); }));
    settle(0.1);
    // The same row, changed in place.
    EXPECT_EQ(rowCell(table(), 0), cell);
    EXPECT_NE(st->logo(), placeholder);
    EXPECT_EQ(cell->customImageView()->image(), st->logo());
    shot("lists_logo_arrived");
}

TEST_F(ListsDiscover, AUserStationsRowOpensItsOwnFormAndItsNewNameReachesTheRow) {
    script(page(101, 10, 0));
    writeUserStations(3);
    makeCore();
    buildTabs();
    openCategory(customIndex());
    auto channels = discover->channelTable();
    ui::TableView* t = table();
    ASSERT_EQ(t->numberOfRows(0), 3);
    StationRef edited = core->customCategory()->stations()[1];
    CustomCell* row = rowCell(t, 1);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->object(), edited);

    // In the edit mode row 2 is that station: its form opens, filled in.
    tapRightBarButton(0);
    ASSERT_TRUE(t->isEditing());
    tapRow(t, 2);
    auto form = std::dynamic_pointer_cast<AddCustomStationController>(nav(0)->topViewController());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->mode(), 1);
    EXPECT_EQ(form->editingStation(), edited->idText());
    EXPECT_EQ(form->field("name")->text(), edited->name());
    EXPECT_EQ(form->field("url1")->text(), "http://127.0.0.1:9/u.mp3");
    shot("lists_user_station_form");

    // A new name, saved: back on the list the same row shows it.
    fillField(form->field("name"), "Дача FM 2");
    tapRightBarButton(0);
    ASSERT_EQ(nav(0)->topViewController(), channels);
    EXPECT_EQ(edited->name(), "Дача FM 2");
    EXPECT_EQ(rowCell(t, 1), row);
    EXPECT_EQ(row->topLabel()->text(), "Дача FM 2");
    shot("lists_user_station_renamed");

    // A new name with no reload of the list (the station's notice alone, as
    // a rename from the web pages brings it): the row on screen follows.
    edited->setName("Дача FM 3");
    settle(0.2);
    EXPECT_EQ(rowCell(t, 1), row);
    EXPECT_EQ(row->topLabel()->text(), "Дача FM 3");
}

TEST_F(ListsDiscover, AReplyWithNoCategoriesStillOpensTheUserStations) {
    // The reply has come, with an empty "cats": only the user's own
    // category is listed, and it opens.
    setScript(R"({"cmd":{"4":{"json":{"features-list":{"skins":true,"webManagement":true,"WMAsupport":true,)"
              R"("backgroundMode":true,"recording":true,"customStations":true},"update":null,"cats":[]}}}})");
    writeUserStations(2);
    makeCore();
    buildTabs();
    ui::TableView* cats = discover->tableView();
    ASSERT_EQ(cats->numberOfRows(0), 1);
    EXPECT_EQ(rowCell(cats, 0)->centerLabel()->text(), strings::localized("customCategoryName"));
    openCategory(0);
    EXPECT_EQ(discover->channelTable()->title(), strings::localized("customCategoryName"));
    ASSERT_EQ(table()->numberOfRows(0), 2);
    EXPECT_EQ(rowCell(table(), 0)->topLabel()->text(), "Моя волна");
    EXPECT_NE(discover->channelTable()->navigationItem()->rightBarButtonItem(), nullptr);
    EXPECT_TRUE(queries("5").empty());
    shot("lists_user_stations_without_categories");
}

}  // namespace
