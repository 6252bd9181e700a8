// The top lists and the favourites: one request per appearance, the segment
// switch, what a tap hands to the listening screen, the favourites' edit mode.
#include "tests/ui/support/ListsFixture.h"

#include <optional>

#include "core/StorageManager.h"

using namespace kvn;

namespace {

const char* kTop[] = {"Европа Плюс", "Радио Маяк", "Наше Радио", "Ретро FM", "Авторадио",
                      "Русское радио", "Радио Рекорд", "Джаз Волна", "Вести FM", "Радио Культура"};

class ListsTop : public test::ListsFixture {
protected:
    void SetUp() override {
        ListsFixture::SetUp();
        startServer();
    }

    std::string topReply() {
        std::string listen, fav;
        for (int i = 0; i < 10; ++i) {
            int id = 201 + i;
            if (i) listen += ",", fav += ",";
            listen += station(id, kTop[i], 5000 - 350 * i, i == 0 ? 2 : (i == 3 ? 1 : 0));
            fav += R"({"id_channel":)" + std::to_string(201 + (i * 3) % 10) + R"(,"count":)" + std::to_string(900 - 70 * i) + "}";
        }
        return R"({"json":{"chs_listen":[)" + listen + R"(],"chs_fav":[)" + fav + "]}}";
    }

    std::string pageReply() {
        std::string chs;
        for (int i = 0; i < 6; ++i) {
            if (i) chs += ",";
            chs += station(201 + i, kTop[i], 100 + i);
        }
        return R"({"json":{"lp":1,"chs":[)" + chs + "]}}";
    }

    void script(const std::string& top = "") {
        setScript(std::string(R"({"cmd":{"4":{"json":)") + categoriesJson() + R"(},"13":)" +
                  (top.empty() ? topReply() : top) + R"(,"5":)" + pageReply() +
                  R"(,"8":{"json":{"result":"ok"}},"9":{"json":{"result":"ok"}},"2":{"json":{}}},"get":{)" +
                  logoRoutes(201, 210) + "}}");
    }

    ui::TableView* topTable() { return top->tableView(); }

    void waitForLogos(ui::TableView* t) {
        waitFor([&] {
            for (auto& c : t->visibleCells())
                if (auto* cell = dynamic_cast<CustomCell*>(c.get()); cell && cell->object() &&
                                                                      !cell->object()->downloadedLogo())
                    return false;
            return true;
        }, 5);
        settle(0.6);
    }

    // Favourites from the first category's loaded page.
    void addFavorites(std::initializer_list<int> rows) {
        selectTab(0);
        tapRow(discover->tableView(), 0);
        ASSERT_TRUE(waitFor([&] { return !core->categories()[0]->stations().empty(); }));
        settle(0.5);
        for (int r : rows) ASSERT_TRUE(core->addToFavorites(core->categories()[0]->stations()[size_t(r)]));
    }
};

TEST_F(ListsTop, TheTopListIsAskedForOncePerAppearanceAndNotOnASegmentSwitch) {
    script();
    makeCore();
    buildTabs();
    EXPECT_TRUE(queries("13").empty());
    selectTab(1);
    EXPECT_EQ(queries("13").size(), 1u);
    ASSERT_EQ(topTable()->numberOfRows(0), 10);
    EXPECT_EQ(rowCell(topTable(), 0)->topLabel()->text(), "Европа Плюс");
    EXPECT_EQ(rowCell(topTable(), 0)->bottomLabel()->text(), strings::localized("cellListenCountLabel") + ": 5000");
    waitForLogos(topTable());
    shot("lists_top_listeners");

    auto control = top->listenLoveControl();
    control->setSelectedSegmentIndex(1);
    control->sendActions(ui::ValueChanged);
    settle(1);
    EXPECT_EQ(queries("13").size(), 1u);
    EXPECT_EQ(top->mode(), CellCountModeLovers);
    EXPECT_EQ(rowCell(topTable(), 1)->topLabel()->text(), kTop[3]);
    EXPECT_EQ(rowCell(topTable(), 1)->bottomLabel()->text(), strings::localized("cellLoveCountLabel") + ": 830");
    // A row made for the listeners' list switches to the lovers' count.
    EXPECT_EQ(rowCell(topTable(), 0)->bottomLabel()->text(), strings::localized("cellLoveCountLabel") + ": 900");
    waitForLogos(topTable());
    shot("lists_top_lovers");

    selectTab(0);
    selectTab(1);
    EXPECT_EQ(queries("13").size(), 2u);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);   // the segment stays
}

TEST_F(ListsTop, AFailedTopRequestEmptiesBothListsAndARefusedOneKeepsTheRows) {
    script();
    makeCore([](AppCore& c) { c.setE3GAllowed(false); });
    buildTabs();
    selectTab(1);
    ASSERT_EQ(topTable()->numberOfRows(0), 10);

    selectTab(0);
    status = ConnectionStatusCellular;   // not allowed: nothing is asked, the rows stay
    selectTab(1);
    EXPECT_EQ(queries("13").size(), 1u);
    EXPECT_EQ(topTable()->numberOfRows(0), 10);

    status = ConnectionStatusWiFi;
    setScript(std::string(R"({"cmd":{"13":{"status":500}}})"));
    selectTab(0);
    selectTab(1);
    EXPECT_EQ(queries("13").size(), 2u);
    EXPECT_EQ(topTable()->numberOfRows(0), 0);
    EXPECT_TRUE(core->topLoveStations().empty());
}

TEST_F(ListsTop, ATopTapHandsStationsOverAndMarksTheLastPage) {
    script();
    makeCore();
    buildTabs();
    selectTab(1);
    tapRow(topTable(), 2);
    auto screen = ListenRadioViewController::instance();
    EXPECT_EQ(nav(1)->topViewController(), screen);
    EXPECT_EQ(screen->station(), core->topListenStations()[2]);
    ASSERT_NE(screen->list(), nullptr);
    EXPECT_FALSE(screen->list()->isIds());
    EXPECT_EQ(screen->list()->size(), 10u);
    EXPECT_TRUE(core->isLastPage());
}

TEST_F(ListsTop, FavouritesHandOverIdsAndTheirEditModeDeletes) {
    script();
    makeCore();
    buildTabs();
    selectTab(2);
    EXPECT_EQ(favorites->tableView()->numberOfRows(0), 0);
    EXPECT_EQ(favorites->navigationItem()->rightBarButtonItem(), nullptr);   // nothing to edit

    addFavorites({0, 2, 4, 5});
    selectTab(2);
    ui::TableView* t = favorites->tableView();
    ASSERT_EQ(t->numberOfRows(0), 4);
    ASSERT_NE(favorites->navigationItem()->rightBarButtonItem(), nullptr);

    // A tap hands over the ids as texts; the station is the one they name.
    tapRow(t, 1);
    auto screen = ListenRadioViewController::instance();
    ASSERT_NE(screen->list(), nullptr);
    ASSERT_TRUE(screen->list()->isIds());
    EXPECT_EQ(screen->list()->ids(), (std::vector<std::string>{"201", "203", "205", "206"}));
    EXPECT_EQ(screen->station(), core->stationByID(203));
    EXPECT_TRUE(core->isLastPage());
    // Entering the station asks for its listener count, which the script
    // does not answer: the count goes to 0, and the picture below shows it.
    ASSERT_TRUE(waitFor([&] { return core->stationByID(203)->listenersCount() == 0; }));
    nav(2)->popViewController(false);
    settle(0.6);

    waitForLogos(t);
    tapRightBarButton(2);
    EXPECT_TRUE(t->isEditing());
    shot("lists_favourites_edit");

    // The hand-over follows the station the listening screen is on: while it
    // is a favourite, the screen gets the remaining favourites' ids, whatever
    // list it was paging through; once it is none, its list stays.
    auto categoryList = StationList::ofCategory(core->categories()[0]);
    struct Row {
        const char* what;
        StationListRef listBefore;   // none: the list the screen has
        int row;
        std::vector<std::string> left;          // the favourites after the deletion
        std::optional<std::vector<std::string>> handedOver;   // none: the list stays
    };
    const std::vector<Row> rows = {
        {"plays 203, pages the favourites", nullptr, 0, {"203", "205", "206"}, {{"203", "205", "206"}}},
        {"plays 203, pages a category", categoryList, 1, {"203", "206"}, {{"203", "206"}}},
        {"deletes 203 itself", nullptr, 0, {"206"}, {{"206"}}},
        {"203 is no favourite now", categoryList, 0, {}, std::nullopt},
    };
    size_t sent = 0;
    for (const auto& r : rows) {
        if (r.listBefore) screen->setList(r.listBefore);
        StationListRef before = screen->list();
        deleteInEditMode(t, r.row);
        EXPECT_TRUE(waitFor([&] { return queries("9").size() == sent + 1; })) << r.what;
        ++sent;
        std::vector<std::string> keys;
        for (const auto& [key, fav] : core->favorites()) keys.push_back(key);
        EXPECT_EQ(keys, r.left) << r.what;
        EXPECT_EQ(t->numberOfRows(0), int(r.left.size())) << r.what;
        if (r.handedOver) {
            ASSERT_TRUE(screen->list()->isIds()) << r.what;
            EXPECT_EQ(screen->list()->ids(), *r.handedOver) << r.what;
        } else {
            EXPECT_EQ(screen->list(), before) << r.what;
        }
    }
    // The last one ended the edit mode and took the button away.
    EXPECT_FALSE(t->isEditing());
    EXPECT_EQ(favorites->navigationItem()->rightBarButtonItem(), nullptr);
}

TEST_F(ListsTop, AFavouriteThatNoLongerResolvesShowsAnEmptyRowThatOpensNothingAndDeletes) {
    script();
    makeCore();
    buildTabs();
    addFavorites({1, 3});
    core->loadCategories(nullptr);   // the catalogue anew: the pages are not loaded
    settle(0.5);
    ASSERT_EQ(core->stationByID(202), nullptr);
    selectTab(2);
    ui::TableView* t = favorites->tableView();
    ASSERT_EQ(t->numberOfRows(0), 2);
    auto* cell = rowCell(t, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->object(), nullptr);
    EXPECT_EQ(cell->topLabel(), nullptr);
    tapRow(t, 0);
    EXPECT_EQ(nav(2)->topViewController(), favorites);
    EXPECT_EQ(ListenRadioViewController::instance()->station(), nullptr);

    // Its row deletes like any other: the store, the core and the server let
    // the id go, and the row goes.
    resetRequests();
    tapRightBarButton(2);
    deleteInEditMode(t, 0);
    ASSERT_TRUE(waitFor([&] { return queries("9").size() == 1; }));
    const auto removals = queries("9");
    const Value* ids = removals[0].find("stationid");
    ASSERT_TRUE(ids && ids->isArray() && ids->asArray().size() == 1);
    EXPECT_EQ(ids->asArray()[0].asString(), "202");
    EXPECT_EQ(core->favorites().count("202"), 0u);
    EXPECT_FALSE(core->storageManager()->containsFavorite(202));
    EXPECT_TRUE(core->storageManager()->containsFavorite(204));
    EXPECT_EQ(t->numberOfRows(0), 1);
    EXPECT_TRUE(t->isEditing());
    shot("lists_favourites_unresolved_deleted");
}

}  // namespace
