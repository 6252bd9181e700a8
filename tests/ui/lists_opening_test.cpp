// The station list as every path opens it: a tap on a category, the way back
// to the playing station (the now-playing strip's touch and the status-bar
// overlay's, with the station still in the listening screen's list and
// without) and the start option that opens the last station. Whatever path
// gave the list its category, its "show more" row and the page it asks for
// are that category's own. The whole application on the headless host,
// against the loopback catalogue fixture.
#include "tests/ui/support/ListenFixture.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Label.h"
#include "ui/lists/ChannelTableViewController.h"
#include "ui/lists/DiscoverTableViewController.h"

using namespace kvn;

namespace {

constexpr int kPop = 0, kRock = 1;   // places in the catalogue; ids 1 and 2
constexpr double kUserStationID = 1700000002;

enum class Path { CategoryTap, StripTouch, OverlayTouch, StartOption };

struct Opening {
    const char* name;
    Path path;
    bool stationInList;   // the way back: the playing station is still in the listening screen's list
    int opened;           // the category the path opens (the other was tapped last)
};

// For GoogleTest's messages about a row.
void PrintTo(const Opening& o, std::ostream* os) { *os << o.name; }

class ListsOpening : public test::ListenFixture {
protected:
    void SetUp() override {
        ListenFixture::SetUp();
        startServer(script());
    }

    // A page of stations id first.. (count of them), with its last-page mark.
    static std::string page(int first, int count, int lp) {
        std::string chs;
        for (int id = first; id < first + count; ++id)
            chs += std::string(chs.empty() ? "" : ",") + R"({"name":"Station )" + std::to_string(id) +
                   R"(","id_channel":)" + std::to_string(id) +
                   R"(,"urls":[{"bitrate":"128","url":"http://127.0.0.1:9/)" + std::to_string(id) + R"(.mp3"}]})";
        return R"({"lp":)" + std::to_string(lp) + R"(,"chs":[)" + chs + "]}";
    }

    // Page 1 of each category: Pop has a further page, Rock has none.
    static std::string firstPage(int category) {
        return category == kPop ? page(101, 5, 0) : page(201, 5, 1);
    }

    // What the fixture answers the next page requests with.
    void answerPages(const std::string& pageJson) { setScript(script(R"(,"5":{"json":)" + pageJson + "}")); }

    CategoryRef category(int i) const { return AppCore::instance()->categories().at(size_t(i)); }

    std::shared_ptr<DiscoverTableViewController> discover() const {
        return std::dynamic_pointer_cast<DiscoverTableViewController>(nav(0)->viewControllers().front());
    }
    std::shared_ptr<ChannelTableViewController> channels() const { return discover()->channelTable(); }

    void tapRow(ui::TableView* table, int row) {
        table->scrollToRow(ui::IndexPath{0, row}, ui::TableScrollPosition::None, false);
        host->tap(test::rowCentre(*table, row));
        settle(0.6);
    }

    // Taps category i in the category list and waits for its stations.
    void openCategory(int i) {
        answerPages(firstPage(i));
        tapRow(discover()->tableView(), i);
        ASSERT_TRUE(waitFor([&] { return nav(0)->topViewController() == channels(); }));
        settle(0.6);
    }

    void back() {
        nav(0)->popViewController(false);
        settle(0.6);
    }

    // Whether the row is the "show more" row as the user sees it.
    bool isMoreRow(int row) {
        auto cell = channels()->tableView()->cellForRow(ui::IndexPath{0, row});
        if (!cell) return false;
        for (const auto& v : cell->subviews())
            if (auto* label = dynamic_cast<ui::Label*>(v.get()); label && label->text() == strings::localized("show more"))
                return true;
        return false;
    }

    // The user stations, the last one the start-up's last station.
    void writeUserStationsAndStartOption() {
        Dict stations;
        for (double id : {kUserStationID - 1, kUserStationID}) {
            std::string text = std::to_string(int64_t(id));
            stations[text] = Dict{{"id_channel", text},
                                  {"name", "User " + text},
                                  {"urls", Array{Dict{{"bitrate", "128"}, {"url", "http://127.0.0.1:9/u.mp3"}}}}};
        }
        files::createDirectories(paths::documents() + "/.data");
        plist::writeFile(paths::documents() + "/userstations.plist", Value(Dict{{"customstations", stations}}));
        plist::writeFile(AppCore::settingsFilePath(),
                         Value(Dict{{"start_option", int64_t(StartOptionLastStation)},
                                    {"lastStation", int64_t(kUserStationID)}}));
    }

    // The way back as the user takes it: a touch on the strip's band or on
    // the window over the status bar.
    void wayBack(Path path) {
        ASSERT_TRUE(screen()->runningString()->animating());
        host->tap(path == Path::StripTouch ? ui::Point(160, 30) : ui::Point(160, 10));
        ASSERT_TRUE(waitFor([&] { return nav(0)->topViewController() == screen(); }));
        settle(1.0);
        EXPECT_EQ(0, delegate->tabBarController()->selectedIndex());
        back();
    }
};

class ListsOpeningPaths : public ListsOpening, public ::testing::WithParamInterface<Opening> {};

TEST_P(ListsOpeningPaths, ShowMoreAndTheNextPageFollowTheOpenedCategory) {
    const Opening& c = GetParam();
    const bool startOption = c.path == Path::StartOption;
    if (startOption) writeUserStationsAndStartOption();
    launch();
    auto core = AppCore::instance();
    const int other = c.opened == kPop ? kRock : kPop;

    if (startOption) {
        // A category tapped, then the start option applied again (as a
        // reconnect does) over the category list.
        nav(0)->popToRootViewController(false);
        settle(0.6);
        openCategory(kPop);
        nav(0)->popToRootViewController(false);
        settle(0.6);
        delegate->initTabs();
        settle(1.0);
        ASSERT_EQ(nav(0)->topViewController(), screen());
        ASSERT_TRUE(screen()->station());
        EXPECT_EQ(screen()->station()->objID(), kUserStationID);
        back();
    } else {
        // The opened category's first station plays; the other is tapped last.
        openCategory(c.opened);
        tapRow(channels()->tableView(), 0);
        ASSERT_EQ(nav(0)->topViewController(), screen());
        ASSERT_EQ(screen()->station(), category(c.opened)->stations().at(0));
        ASSERT_TRUE(waitFor([&] { return screen()->isPlayingNow(); }));
        back();
        back();
        openCategory(other);
        if (c.path == Path::CategoryTap) {
            back();
            tapRow(discover()->tableView(), c.opened);
        } else {
            // As the favourites screen leaves it when the playing favourite is deleted.
            if (!c.stationInList) screen()->setList(StationList::ofIds({}));
            wayBack(c.path);
        }
    }

    const CategoryRef opened = startOption ? core->customCategory() : category(c.opened);
    ASSERT_EQ(nav(0)->topViewController(), channels());
    ASSERT_EQ(channels()->category(), opened);
    ui::TableView* table = channels()->tableView();
    const int n = int(opened->stations().size());
    const int index = core->indexOfCategory(opened);
    const bool more = !opened->custom() && core->lastPage(size_t(index)) != 1;
    EXPECT_EQ(more, c.opened == kPop && !startOption);
    ASSERT_EQ(table->numberOfRows(0), more ? n + 1 : n);
    EXPECT_EQ(isMoreRow(n), more);
    for (int row = 0; row < n; ++row) EXPECT_FALSE(isMoreRow(row)) << row;
    if (!more) return;

    // "show more" asks for the opened category's next page, which joins it.
    const size_t asked = requests("5").size();
    const std::vector<int> pages = core->stationPages();
    answerPages(page(106, 1, 1));
    tapRow(table, n);
    ASSERT_TRUE(waitFor([&] { return int(opened->stations().size()) == n + 1 && touchesEnabled(); }));
    settle(0.3);
    auto q = requests("5");
    ASSERT_EQ(q.size(), asked + 1);
    EXPECT_EQ(*q.back().find("id_category")->stringValue(), std::to_string(opened->catID()));
    EXPECT_EQ(*q.back().find("p")->stringValue(), std::to_string(pages[size_t(index)] + 1));
    EXPECT_EQ(core->stationPage(size_t(index)), pages[size_t(index)] + 1);
    EXPECT_EQ(core->stationPages()[size_t(other)], pages[size_t(other)]);
    EXPECT_EQ(category(other)->stations().size(), 5u);
    EXPECT_EQ(opened->stations().back()->name(), "Station 106");
    EXPECT_EQ(channels()->category(), opened);
    EXPECT_EQ(table->numberOfRows(0), n + 1);   // "lp" 1: the row has gone
    EXPECT_FALSE(isMoreRow(n));
}

const Opening kOpenings[] = {
    {"TapOnPopAfterRock", Path::CategoryTap, true, kPop},
    {"TapOnRockAfterPop", Path::CategoryTap, true, kRock},
    {"StripToPopInTheList", Path::StripTouch, true, kPop},
    {"StripToRockInTheList", Path::StripTouch, true, kRock},
    {"StripToPopNotInTheList", Path::StripTouch, false, kPop},
    {"StripToRockNotInTheList", Path::StripTouch, false, kRock},
    {"OverlayToPopInTheList", Path::OverlayTouch, true, kPop},
    {"OverlayToRockInTheList", Path::OverlayTouch, true, kRock},
    {"OverlayToPopNotInTheList", Path::OverlayTouch, false, kPop},
    {"OverlayToRockNotInTheList", Path::OverlayTouch, false, kRock},
    // The user stations have no pages: a guard.
    {"StartOptionLastStationAfterPop", Path::StartOption, true, kPop},
};

INSTANTIATE_TEST_SUITE_P(Paths, ListsOpeningPaths, ::testing::ValuesIn(kOpenings),
                         [](const ::testing::TestParamInfo<Opening>& info) { return std::string(info.param.name); });

TEST_F(ListsOpening, APageThatArrivesAfterTheWayBackJoinsItsOwnCategoryAndTheListStaysOnTheNewOne) {
    launch();
    auto core = AppCore::instance();
    openCategory(kRock);
    tapRow(channels()->tableView(), 0);
    ASSERT_TRUE(waitFor([&] { return screen()->isPlayingNow(); }));
    back();
    back();
    openCategory(kPop);
    const std::vector<int> pages = core->stationPages();

    // Pop's next page takes its time; meanwhile the overlay over the status
    // bar, which takes touches while the key window does not, leads back to
    // the playing Rock station.
    setScript(script(R"(,"5":{"delay":3,"json":)" + page(106, 1, 1) + "}"));
    tapRow(channels()->tableView(), 5);
    ASSERT_FALSE(touchesEnabled());
    host->tap(ui::Point(160, 10));
    ASSERT_TRUE(waitFor([&] { return nav(0)->topViewController() == screen(); }));
    ASSERT_EQ(channels()->category(), category(kRock));
    ASSERT_EQ(category(kPop)->stations().size(), 5u) << "the page came before the way back";

    ASSERT_TRUE(waitFor([&] { return category(kPop)->stations().size() == 6 && touchesEnabled(); }));
    settle(1.0);
    auto q = requests("5");
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(*q.back().find("id_category")->stringValue(), "1");
    EXPECT_EQ(*q.back().find("p")->stringValue(), std::to_string(pages[kPop] + 1));
    EXPECT_EQ(core->stationPages()[kRock], pages[kRock]);
    EXPECT_EQ(category(kRock)->stations().size(), 5u);
    EXPECT_EQ(channels()->category(), category(kRock));
    back();
    ASSERT_EQ(nav(0)->topViewController(), channels());
    EXPECT_EQ(channels()->tableView()->numberOfRows(0), 5);   // Rock's own: no "show more"
    EXPECT_FALSE(isMoreRow(4));
}

TEST_F(ListsOpening, WhileTheStartUpOpensTheLastStationTheUserStationsGetNoEditButton) {
    writeUserStationsAndStartOption();
    launch();
    auto channelList = channels();
    // The start-up has opened the last station over the user stations, whose
    // list only sits under the listening screen.
    ASSERT_EQ(nav(0)->viewControllers().size(), 3u);
    EXPECT_EQ(nav(0)->viewControllers()[1], channelList);
    EXPECT_EQ(channelList->category(), AppCore::instance()->customCategory());
    EXPECT_EQ(nav(0)->topViewController(), screen());
    ASSERT_TRUE(screen()->station());
    EXPECT_EQ(screen()->station()->objID(), kUserStationID);
    EXPECT_EQ(channelList->navigationItem()->rightBarButtonItem(), nullptr);
    // Back from the listening screen the list is the user's to edit.
    back();
    ASSERT_NE(channelList->navigationItem()->rightBarButtonItem(), nullptr);
    EXPECT_EQ(channelList->navigationItem()->rightBarButtonItem()->title, strings::localized("favoritesEditButtonText"));
}

}  // namespace
