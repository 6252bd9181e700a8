// A low-memory warning as the user meets it: the rows of the second
// category's station list turn to the default logo at once, a still list
// keeps it, and the rows get their logos back when the list comes to rest
// after a drag or is opened again (from the logo cache: the logo server is
// not asked again). The first category's stations keep their logos. The
// playing station's panel shows the default logo too, until it grows again
// when the user comes back to the station. The whole application on the
// headless host against the loopback catalogue fixture, which serves the
// logos.
#include "tests/ui/support/ListenFixture.h"
#include "tests/ui/support/ListsFixture.h"

#include <cairo.h>

#include <array>
#include <cstdlib>
#include <set>

#include "platform/ui/Bars.h"
#include "platform/ui/ImageView.h"
#include "skins/SkinManager.h"
#include "ui/lists/ChannelTableViewController.h"
#include "ui/lists/CustomCell.h"
#include "ui/lists/DiscoverTableViewController.h"
#include "ui/listen/StationWindow.h"

using namespace kvn;

namespace {

constexpr int kPop = 0, kRock = 1;   // places in the catalogue
constexpr int kPopFirst = 101, kPopCount = 3;
constexpr int kRockFirst = 201, kRockCount = 12;   // more rows than the screen holds

using Rgb = std::array<int, 3>;

Rgb pixel(const ImageRef& img, int x, int y) {
    cairo_surface_flush(img->surface());
    const unsigned char* data = cairo_image_surface_get_data(img->surface());
    const int stride = cairo_image_surface_get_stride(img->surface());
    const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

bool near(const Rgb& a, const Rgb& b) {
    return std::abs(a[0] - b[0]) < 24 && std::abs(a[1] - b[1]) < 24 && std::abs(a[2] - b[2]) < 24;
}

class ListsMemory : public test::ListenFixture {
protected:
    void SetUp() override {
        ListenFixture::SetUp();
        startServer(script());   // the pages name the server's own address: set when a category opens
    }

    std::string station(int id) {
        return R"({"name":"Station )" + std::to_string(id) + R"(","id_channel":)" + std::to_string(id) +
               R"(,"count":)" + std::to_string(1000 - id) + R"(,"status":0,"logo_url":")" +
               server->url("/logo/" + std::to_string(id) + ".png") +
               R"(","urls":[{"bitrate":"128","url":"http://127.0.0.1:9/)" + std::to_string(id) + R"(.mp3"}]})";
    }

    std::string page(int first, int count) {
        std::string chs;
        for (int id = first; id < first + count; ++id) chs += std::string(chs.empty() ? "" : ",") + station(id);
        return R"({"lp":1,"chs":[)" + chs + "]}";
    }

    // The launch's answers, the page every category request gets, and the
    // logos of both categories (each badge in a colour of its own).
    std::string scriptWith(const std::string& pageJson) {
        std::string s = script(R"(,"2":{"json":{}},"5":{"json":)" + pageJson + "}");
        s.pop_back();   // the script's closing brace: the logo routes join it
        std::string logos;
        for (int first : {kPopFirst, kRockFirst})
            for (int id = first; id < first + (first == kPopFirst ? kPopCount : kRockCount); ++id)
                logos += std::string(logos.empty() ? "" : ",") + R"("/logo/)" + std::to_string(id) +
                         R"(.png":{"body_hex":")" + test::logoHex(id) + R"(","content_type":"image/png"})";
        return s + R"(,"get":{)" + logos + "}}";
    }

    size_t logoRequests() {
        size_t n = 0;
        for (const Value& e : test::recordedRequests(*server))
            if (const Value* p = e.find("path"); p && p->isString() && p->stringValue()->rfind("/logo/", 0) == 0) ++n;
        return n;
    }

    std::shared_ptr<DiscoverTableViewController> discover() const {
        return std::dynamic_pointer_cast<DiscoverTableViewController>(nav(0)->viewControllers().front());
    }
    std::shared_ptr<ChannelTableViewController> channels() const { return discover()->channelTable(); }
    ui::TableView* table() const { return channels()->tableView(); }
    CategoryRef category(int i) const { return AppCore::instance()->categories().at(size_t(i)); }
    ImageRef defaultLogo() const { return AppCore::instance()->skinager()->defRadioImage(); }

    // A tap on the category's row; its stations come with the next page answer.
    void openCategory(int i, int first, int count) {
        setScript(scriptWith(page(first, count)));
        ui::TableView* categories = discover()->tableView();
        categories->scrollToRow(ui::IndexPath{0, i}, ui::TableScrollPosition::None, false);
        host->tap(test::rowCentre(*categories, i));
        ASSERT_TRUE(waitFor([&] { return nav(0)->topViewController() == channels(); }));
        settle(0.6);
        ASSERT_EQ(channels()->category(), category(i));
    }

    // The back button of the navigation bar, as the user presses it: to the
    // category list, or to the screen `to`.
    void back() { backTo(discover()); }
    void backTo(const std::shared_ptr<ui::ViewController>& to) {
        ui::NavigationBar* bar = nav(0)->navigationBar();
        bar->layoutIfNeeded();
        ASSERT_TRUE(bar->leftButton());
        host->tap(test::screenCentre(*bar->leftButton()));
        ASSERT_TRUE(waitFor([&] { return nav(0)->topViewController() == to; }));
        settle(0.6);
    }

    std::vector<CustomCell*> rowsOnScreen() {
        std::vector<CustomCell*> rows;
        for (const auto& ip : table()->indexPathsForVisibleRows())
            if (auto* c = dynamic_cast<CustomCell*>(table()->cellForRow(ip).get()); c && c->object()) rows.push_back(c);
        return rows;
    }

    bool rowsSettled() {
        for (CustomCell* c : rowsOnScreen())
            if (c->object()->downloadInProgress()) return false;
        return true;
    }

    // Where a row's logo is read on the screen: a quarter in from its top, in
    // the middle, where each badge shows its own colour.
    static ui::Point samplePoint(CustomCell* row) {
        const ui::Rect r = row->customImageView()->screenRect();
        return {r.midX(), r.minY() + r.height() / 4};
    }

    // Whether that point lies on the table's part of the screen (a row half
    // scrolled away has it under the bar).
    bool sampleVisible(CustomCell* row) {
        const ui::Rect t = table()->screenRect();
        const double y = samplePoint(row).y;
        return y >= t.minY() && y < t.maxY();
    }

    // The colour the station's badge (as the logo server serves it) has there.
    static Rgb badgeColour(const CellObject& station) {
        std::string png;
        const std::string hex = test::logoHex(int(station.objID()));
        for (size_t i = 0; i + 1 < hex.size(); i += 2) png += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        ImageRef badge = Image::fromData(png);
        return pixel(badge, badge->width() / 2, badge->height() / 4);
    }

    // Every row on screen shows its own badge (true) or the default logo
    // (false), in the row's image view and on the rendered screen.
    void expectRows(bool badges, const std::string& when) {
        ImageRef frame = host->render();
        auto rows = rowsOnScreen();
        ASSERT_GE(rows.size(), 3u) << when;
        for (CustomCell* row : rows) {
            const std::string what = row->object()->name() + " " + when;
            if (badges) {
                EXPECT_NE(row->customImageView()->image(), defaultLogo()) << what;
                EXPECT_EQ(row->customImageView()->image(), row->object()->logo()) << what;
            } else {
                EXPECT_EQ(row->customImageView()->image(), defaultLogo()) << what;
            }
            if (!sampleVisible(row)) continue;
            const ui::Point p = samplePoint(row);
            EXPECT_EQ(badges, near(pixel(frame, int(p.x), int(p.y)), badgeColour(*row->object()))) << what;
        }
    }

    void shot(const std::string& name) {
        host->render();
        EXPECT_TRUE(host->screenshot(test::screenshotPath(name)));
    }
};

TEST_F(ListsMemory, RowsOnScreenTurnToTheDefaultLogoAndGetTheirsBackAtRestOrWhenOpenedAgain) {
    launch();
    // The first category, with its logos, then the second.
    openCategory(kPop, kPopFirst, kPopCount);
    ASSERT_TRUE(waitFor([&] { return rowsSettled(); }));
    settle(0.3);
    expectRows(true, "in the first category");
    back();
    openCategory(kRock, kRockFirst, kRockCount);
    ASSERT_TRUE(waitFor([&] { return rowsSettled(); }));
    settle(0.3);
    expectRows(true, "before the warning");
    shot("lists_memory_before_warning");
    const size_t downloads = logoRequests();
    std::set<const CellObject*> seenBefore;
    for (CustomCell* row : rowsOnScreen()) seenBefore.insert(row->object().get());
    EXPECT_EQ(downloads, size_t(kPopCount) + seenBefore.size());

    ui::Application::shared().receiveMemoryWarning();
    settle(0.3);
    expectRows(false, "at the warning");
    shot("lists_memory_after_warning");
    for (const StationRef& st : category(kPop)->stations()) {
        EXPECT_TRUE(st->downloadedLogo()) << st->name();
        EXPECT_NE(st->logo(), defaultLogo()) << st->name();
    }
    // A still list keeps the default logos: nothing asks for them.
    settle(3.0);
    expectRows(false, "while the list stays still");
    for (CustomCell* row : rowsOnScreen()) EXPECT_FALSE(row->object()->downloadInProgress()) << row->object()->name();

    // The first category's rows show their logos as they come on screen.
    back();
    openCategory(kPop, kPopFirst, kPopCount);
    for (CustomCell* row : rowsOnScreen()) EXPECT_FALSE(row->object()->downloadInProgress()) << row->object()->name();
    expectRows(true, "in the first category after the warning");
    back();

    // Opened again, the second category's rows ask for their logos, which
    // the logo cache gives back.
    openCategory(kRock, kRockFirst, kRockCount);
    ASSERT_TRUE(waitFor([&] { return rowsSettled(); }));
    settle(0.3);
    expectRows(true, "opened again");
    shot("lists_memory_opened_again");
    EXPECT_EQ(logoRequests(), downloads) << "the logo server was asked again instead of the cache";

    // A second warning, then a drag: while the finger moves nothing is asked
    // for; when the list comes to rest every row on screen gets its logo.
    ui::Application::shared().receiveMemoryWarning();
    settle(0.3);
    expectRows(false, "at the second warning");
    host->touchDown({160, 380});
    for (int y = 370; y >= 300; y -= 10) {
        host->touchMove({160, double(y)});
        host->advance(0.03);
    }
    ASSERT_TRUE(table()->isDragging());
    ASSERT_GT(table()->contentOffset().y, 20);
    settle(0.5);
    for (CustomCell* row : rowsOnScreen()) EXPECT_FALSE(row->object()->downloadInProgress()) << row->object()->name();
    expectRows(false, "while the finger drags");
    host->touchUp({160, 300});
    ASSERT_FALSE(table()->isDecelerating());
    ASSERT_TRUE(waitFor([&] { return rowsSettled(); }));
    settle(0.3);
    expectRows(true, "at rest after the drag");
    shot("lists_memory_at_rest_after_drag");
    // Only the rows that had never been on screen are downloaded.
    size_t firstTime = 0;
    for (CustomCell* row : rowsOnScreen()) firstTime += seenBefore.count(row->object().get()) ? 0 : 1;
    EXPECT_GT(firstTime, 0u);
    EXPECT_EQ(logoRequests(), downloads + firstTime);
}

TEST_F(ListsMemory, ThePlayingStationsPanelShowsTheDefaultLogoUntilItsNextExpansion) {
    launch();
    openCategory(kRock, kRockFirst, kRockCount);
    ASSERT_TRUE(waitFor([&] { return rowsSettled(); }));
    const StationRef st = category(kRock)->stations().at(0);
    host->tap(test::rowCentre(*table(), 0));
    ASSERT_TRUE(waitFor([&] { return nav(0)->topViewController() == screen(); }));
    settle(3.0);   // the panel has grown and the stream started
    StationWindow* panel = nullptr;
    for (const auto& w : screen()->windows())
        if (w->station() == st && !w->isHidden()) panel = w.get();
    ASSERT_TRUE(panel);
    ASSERT_NE(panel->stationImageView()->image(), defaultLogo());
    EXPECT_EQ(panel->stationImageView()->image(), st->logo());

    ui::Application::shared().receiveMemoryWarning();
    settle(3.0);
    EXPECT_EQ(panel->stationImageView()->image(), defaultLogo());
    shot("lists_memory_panel_after_warning");

    // Back to the list and into the station again, as the user comes back to
    // it: once the panel has grown again it shows the logo.
    ASSERT_NO_FATAL_FAILURE(backTo(channels()));
    host->tap(test::rowCentre(*table(), 0));
    ASSERT_TRUE(waitFor([&] { return nav(0)->topViewController() == screen(); }));
    settle(3.0);
    ASSERT_TRUE(waitFor([&] { return panel->stationImageView()->image() != defaultLogo(); }));
    EXPECT_EQ(panel->stationImageView()->image(), st->logo());
    settle(2.0);
    shot("lists_memory_panel_after_expansion");
}

}  // namespace
