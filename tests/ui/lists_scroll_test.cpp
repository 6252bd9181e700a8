// Logos are fetched only for the rows on screen once a fling has come to rest.
#include "tests/ui/support/ListsFixture.h"

#include <set>

using namespace kvn;

namespace {

class ListsScroll : public test::ListsFixture {};

TEST_F(ListsScroll, AFlingFetchesLogosOnlyForTheRowsOnScreenAtRest) {
    startServer();
    std::string chs;
    for (int i = 0; i < 200; ++i) {
        if (i) chs += ",";
        chs += station(1001 + i, "Станция " + std::to_string(i + 1), 200 - i);
    }
    setScript(std::string(R"({"cmd":{"4":{"json":)") + categoriesJson() + R"(},"5":{"json":{"lp":1,"chs":[)" + chs +
              R"(]}},"2":{"json":{}}},"get":{)" + logoRoutes(1001, 1200) + "}}");
    makeCore();
    buildTabs();
    tapRow(discover->tableView(), 0);
    ASSERT_TRUE(waitFor([&] { return nav(0)->topViewController() == discover->channelTable(); }));
    settle(0.5);
    auto* table = discover->channelTable()->tableView();
    ASSERT_EQ(table->numberOfRows(0), 200);
    auto stations = core->categories()[0]->stations();
    auto requested = [&] {
        std::set<int> out;
        for (size_t i = 0; i < stations.size(); ++i)
            if (stations[i]->downloadInProgress() || stations[i]->downloadedLogo()) out.insert(int(i));
        return out;
    };
    std::set<int> first = requested();
    ASSERT_FALSE(first.empty());
    for (int row : first) EXPECT_LT(row, 9);   // only the rows of the first screen

    // A fling: the finger lifts while moving and the table decelerates.
    std::set<int> flownPast;
    host->drag({160, 400}, {160, 80}, 0.08, 6, true);
    ASSERT_TRUE(table->isDecelerating());
    while (table->isDecelerating()) {
        for (auto ip : table->indexPathsForVisibleRows()) flownPast.insert(ip.row);
        EXPECT_EQ(requested(), first) << "a logo was requested while the table moved";
        host->render();
        host->advance(1.0 / 60);
    }
    settle(0.2);
    std::set<int> atRest;
    for (auto ip : table->indexPathsForVisibleRows()) atRest.insert(ip.row);
    EXPECT_GT(flownPast.size(), atRest.size() + 10);   // many rows flew past
    std::set<int> expected = first;
    expected.insert(atRest.begin(), atRest.end());
    EXPECT_EQ(requested(), expected);
    // What reached the server: those logos and no others.
    ASSERT_TRUE(waitFor([&] { return logoRequests() >= expected.size(); }));
    ASSERT_TRUE(waitFor([&] { return visibleLogosSettled(table); }));
    settle(0.5);
    EXPECT_EQ(logoRequests(), expected.size());
    shot("lists_station_page_after_fling");
}

}  // namespace
