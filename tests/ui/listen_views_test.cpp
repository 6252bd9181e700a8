// The listening screen as the user sees it: the appearance sequence, the
// dial's arrow, the now-playing marquee and strip, the log file, the double
// tap, and screenshots of its key states.
#include "tests/ui/support/ListenFixture.h"

#include <filesystem>
#include <regex>

#include "platform/foundation/Files.h"
#include "platform/ui/Animation.h"
#include "skins/SkinImage.h"
#include "skins/SkinManager.h"
#include "ui/listen/BackgroundView.h"
#include "ui/listen/CustomAlert.h"
#include "ui/widgets/GlowButton.h"
#include "ui/listen/RunningString.h"

using namespace kvn;
using namespace kvn::test;

namespace {

class ListenViews : public ListenFixture {
protected:
    bool played() const {
        for (const auto& e : log)
            if (e.rfind("play ", 0) == 0) return true;
        return false;
    }
    bool screenTakesTouches() const { return screen()->view()->isUserInteractionEnabled(); }
    std::string shotPath(const std::string& name) { return screenshotPath(name); }
};

TEST_F(ListenViews, AppearanceFadesInExpandsThenPlays) {
    startServer(script());
    launch();
    auto list = fillPop({{11, "Alpha"}, {12, "Bravo"}});
    open(stations[11], list, 0);
    auto dial = screen()->radioPanelView();
    auto bar = screen()->topListenBar();
    auto current = screen()->windows().at(0);
    EXPECT_TRUE(delegate->tabBarController()->isTabBarHidden());
    EXPECT_EQ("Alpha", title());

    struct Step {
        double at;            // seconds after the push
        double dialAlphaMin, dialAlphaMax;
        bool currentShown;
        bool playing;
        bool touches;
    };
    const std::vector<Step> steps = {
        {0.0, 0.0, 0.0, false, false, false},
        {0.5, 0.2, 0.8, false, false, false},
        {1.1, 1.0, 1.0, true, false, true},    // the panel grows into view...
        {2.0, 1.0, 1.0, true, true, true},     // ...and the stream starts at its end
    };
    double now = 0;
    for (const auto& s : steps) {
        settle(s.at - now, 0.02);
        now = s.at;
        EXPECT_GE(dial->presentationAlpha(), s.dialAlphaMin) << s.at;
        EXPECT_LE(dial->presentationAlpha(), s.dialAlphaMax) << s.at;
        EXPECT_EQ(dial->presentationAlpha(), bar->presentationAlpha()) << s.at;
        EXPECT_EQ(s.currentShown, !current->isHidden()) << s.at;
        EXPECT_EQ(s.playing, played()) << s.at;
        EXPECT_EQ(s.touches, screenTakesTouches()) << s.at;
    }
    EXPECT_FALSE(screen()->windows().at(1)->isHidden());

    // Leaving hides the panels and the dial; the tab bar comes back.
    nav()->popToRootViewController(false);
    settle(0.2);
    EXPECT_EQ(0.0, dial->alpha());
    EXPECT_TRUE(current->isHidden());
    EXPECT_FALSE(delegate->tabBarController()->isTabBarHidden());
}

TEST_F(ListenViews, APopDuringTheFadeExpandsNothingAndStartsNothing) {
    startServer(script());
    launch();
    auto list = fillPop({{11, "Alpha"}});
    open(stations[11], list, 0);
    settle(0.5, 0.02);
    nav()->popToRootViewController(false);
    settle(3.0);
    EXPECT_FALSE(played());
    EXPECT_FALSE(screen()->isPlayingNow());
    EXPECT_EQ(0.0, screen()->radioPanelView()->presentationAlpha());
    EXPECT_TRUE(screen()->windows().at(0)->isHidden());
    EXPECT_TRUE(screenTakesTouches());
    // Entering again runs the whole sequence.
    openAndPlay(stations[11], list, 0);
    EXPECT_TRUE(played());
    EXPECT_TRUE(screen()->isPlayingNow());
}

TEST_F(ListenViews, ArrowPlacesTheStationOnTheDial) {
    startServer(script());
    launch();
    std::vector<StationRef> five;
    for (int i = 0; i < 5; ++i) five.push_back(makeStation(50 + i, "S" + std::to_string(i)));
    auto arrowX = [&] { return screen()->radioPanelView()->arrowView()->frame().origin.x; };
    struct Row {
        std::string name;
        std::vector<StationRef> list;
        int position;
        double x;
    };
    const std::vector<Row> rows = {
        {"one station", {five[0]}, 0, 150}, {"first of five", five, 0, 0}, {"last of five", five, 4, 300},
        {"third of five", five, 2, 150},
    };
    for (const auto& r : rows) {
        screen()->enterChannel(r.list[r.position], StationList::ofStations(r.list), r.position);
        EXPECT_EQ(r.x, arrowX()) << r.name;   // the first placement jumps, without animation
    }
    // No station at all (the offline start): the right edge.
    BackgroundView dial;
    dial.recalcPositionWithCurrIndex(0, 0, false);
    EXPECT_EQ(300, dial.arrowView()->frame().origin.x);

    // A skin with a wider arrow: it takes the new width and is placed again.
    const std::string skinDir = paths::documents() + "/Wide.kvns";
    std::filesystem::create_directories(skinDir);
    ASSERT_TRUE(Image::create(40, 331)->writePng(skinDir + "/bckcursor.png"));
    auto skins = AppCore::instance()->skinager();
    skins->loadSkinsFromDirectory(paths::documents());
    skins->setSkinWithName("Wide.kvns");
    settle(0.1);
    EXPECT_EQ(40, screen()->radioPanelView()->arrowView()->frame().size.width);
    EXPECT_EQ(140, arrowX());   // third of five with a 40-point arrow: (320 - 40) / 2
}

TEST_F(ListenViews, MarqueeImageWidthsAndCycles) {
    struct Row {
        double textWidth, imageWidth, cycle;
    };
    for (const Row& r : std::vector<Row>{{100, 320, 12.8}, {310, 350, 14.0}, {400, 440, 17.6}}) {
        EXPECT_EQ(r.imageWidth, RunningString::imageWidthForTextWidth(r.textWidth)) << r.textWidth;
        EXPECT_NEAR(r.cycle, r.imageWidth * RunningString::kSecondsPerPoint, 1e-9) << r.textWidth;
    }
    // A real strip: the copies move one image width per cycle, then start again.
    startServer(script());
    launch();
    RunningString strip(ui::Rect(0, 0, 320, 30), "Short");
    EXPECT_EQ(320, strip.st()->frame().size.width);
    EXPECT_EQ(320, strip.nd()->frame().origin.x);
    auto longStrip = std::make_shared<RunningString>(ui::Rect(0, 0, 320, 30), std::string(60, 'W'));
    const double longWidth = gfx::text::sizeOfLine(std::string(60, 'W'), gfx::Font::named("TrebuchetMS-Bold", 13)).width;
    ASSERT_GT(longWidth, 310);
    EXPECT_NEAR(longWidth + 40, longStrip->size().width, 1e-6);

    auto s = std::make_shared<RunningString>(ui::Rect(0, 100, 320, 30), "Short");
    delegate->window()->addSubview(s);
    s->start();
    settle(3.2, 0.1);
    ASSERT_TRUE(s->st()->presentationCenterOverride());
    EXPECT_NEAR(160 - 80, s->st()->presentationCenterOverride()->x, 1.0);   // a quarter cycle: 80 points
    EXPECT_NEAR(480 - 80, s->nd()->presentationCenterOverride()->x, 1.0);
    settle(12.8, 0.1);
    EXPECT_NEAR(160 - 80, s->st()->presentationCenterOverride()->x, 1.0);   // a cycle later: the same place
    s->stop();
    EXPECT_FALSE(s->animating());
    EXPECT_FALSE(s->st()->presentationCenterOverride());
    s->removeFromSuperview();
}

TEST_F(ListenViews, StripSlidesWithTheTabBarAndAHiddenStripCostsNothing) {
    startServer(script());
    launch();
    auto list = fillPop({{11, "Alpha"}, {12, "Bravo"}});
    openAndPlay(stations[11], list, 0);
    settle(1.2);
    auto strip = screen()->runningString();
    auto tabs = delegate->tabBarController()->view();
    nav()->popViewController(false);
    settle(0.1);

    screen()->showNowPlayingString();
    settle(0.6);
    EXPECT_EQ(ui::Rect(0, 20, 320, 30), strip->frame());
    EXPECT_EQ(ui::Rect(0, 40, 320, 440), tabs->frame());
    EXPECT_TRUE(strip->animating());
    EXPECT_EQ("Alpha", strip->text());

    // A second hide during the first: the strip still ends at y 0, out of sight.
    screen()->hideNowPlayingString();
    settle(0.2);
    screen()->hideNowPlayingString();
    settle(0.6);
    EXPECT_EQ(ui::Rect(0, 0, 320, 30), strip->frame());
    EXPECT_EQ(ui::Rect(0, 20, 320, 460), tabs->frame());
    EXPECT_FALSE(strip->animating());
    EXPECT_TRUE(strip->isHidden());
    host->render();
    settle(2.0, 0.1);
    EXPECT_FALSE(ui::Application::shared().needsDisplay()) << "a hidden strip redraws nothing";
    EXPECT_FALSE(ui::Animation::anyRunning());

    // A show that overtakes a hide keeps the strip running.
    screen()->showNowPlayingString();
    settle(0.6);
    screen()->hideNowPlayingString();
    settle(0.2);
    screen()->showNowPlayingString();
    settle(0.8);
    EXPECT_TRUE(strip->animating());
    EXPECT_FALSE(strip->isHidden());
    EXPECT_EQ(ui::Rect(0, 20, 320, 30), strip->frame());
    EXPECT_EQ(ui::Rect(0, 40, 320, 440), tabs->frame());

    // A touch on the running strip leads back to the playing station.
    host->tap(ui::Point(160, 30));
    settle(1.0);
    EXPECT_EQ(screen(), nav()->topViewController());
    EXPECT_EQ(0, delegate->tabBarController()->selectedIndex());
    EXPECT_FALSE(strip->animating());   // the screen slid it away on appearing
    EXPECT_EQ("Alpha", title());
}

TEST_F(ListenViews, LogFileLines) {
    startServer(script());
    launch();
    const std::string path = ListenRadioViewController::logFilePath();
    std::filesystem::remove(path);
    auto st = makeStation(61, "Radio One");
    const std::string unknownArtist = strings::localized("unknownArtist");
    const std::string unknownTrack = strings::localized("unknownTrack");
    struct Row {
        std::optional<std::string> artist, track;
        std::string shown, logged;
    };
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, "Radio One", "Radio One: " + unknownArtist + " - " + unknownTrack},
        {unknownArtist, std::string("Song"), "Radio One", "Radio One: " + unknownArtist + " - " + unknownTrack},
        {std::string("Artist"), std::string(""), "Radio One: Artist", "Radio One: Artist"},
        {std::string("Artist"), std::string("Song"), "Radio One: Artist - Song", "Radio One: Artist - Song"},
    };
    for (const auto& r : rows) {
        st->updateArtist(r.artist, r.track);
        EXPECT_EQ(r.shown, screen()->getNowPlayingStringForStation(st));
    }
    const std::string text = files::readFile(path).value_or("");
    ASSERT_FALSE(text.empty());
    EXPECT_NE('\n', text.front());
    EXPECT_NE('\n', text.back());
    std::vector<std::string> lines;
    for (size_t a = 0, b; a <= text.size(); a = b + 1) {
        b = text.find('\n', a);
        if (b == std::string::npos) b = text.size();
        lines.push_back(text.substr(a, b - a));
    }
    ASSERT_EQ(rows.size(), lines.size());
    const std::regex date(R"( (\d\d)/(\d\d)/\d{4} (\d\d):\d\d$)");
    for (size_t i = 0; i < rows.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i], m, date)) << lines[i];
        const int hour = std::stoi(m[3]);
        EXPECT_TRUE(hour >= 1 && hour <= 12) << lines[i];   // a 12-hour clock, no AM/PM marker
        EXPECT_EQ(rows[i].logged, lines[i].substr(0, m.position(0))) << i;
    }

    // A line 1.0 s after a switch, describing the current station.
    auto list = fillPop({{11, "Alpha"}});
    open(stations[11], list, 0);
    const size_t before = files::readFile(path)->size();
    settle(0.9);
    EXPECT_EQ(before, files::readFile(path)->size());
    settle(0.2);
    EXPECT_NE(std::string::npos, files::readFile(path)->find("\nAlpha: " + unknownArtist));
    // Any station's new song writes a line about the current one.
    st->updateArtist(std::string("Other"), std::string("Tune"));
    settle(0.1);
    const std::string last = files::readFile(path)->substr(files::readFile(path)->rfind('\n') + 1);
    EXPECT_EQ(0u, last.find("Alpha: ")) << last;
}

TEST_F(ListenViews, DoubleTapCopiesTheSongAndTheNoticeGoesAway) {
    startServer(script());
    launch();
    auto list = fillPop({{11, "Alpha"}});
    stations[11]->updateArtist(std::string("Кино"), std::string("Группа крови"));
    openAndPlay(stations[11], list, 0);
    auto panel = screen()->windows().at(0);
    const ui::Point p = centreOf(*panel);
    host->tap(p);
    host->advance(0.1);
    host->tap(p);
    host->advance(0.05);
    EXPECT_EQ("Кино - Группа крови", ui::Application::shared().pasteboardString());
    ASSERT_TRUE(ui::AlertView::topAlert());
    EXPECT_EQ(StationWindow::kCopyAlertTag, ui::AlertView::topAlert()->tag());
    EXPECT_TRUE(std::dynamic_pointer_cast<CustomAlert>(ui::AlertView::topAlert()));
    settle(0.3);
    host->screenshot(shotPath("listen_copy_notice"));
    settle(1.2);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    EXPECT_TRUE(opened.empty());   // the notice's dismissal opens nothing

    // A song without a title: the artist alone.
    stations[11]->updateArtist(std::string("Only Artist"), std::string(""));
    settle(1.2);
    host->tap(p);
    host->advance(0.1);
    host->tap(p);
    EXPECT_EQ("Only Artist", ui::Application::shared().pasteboardString());
    settle(1.5);
    EXPECT_TRUE(opened.empty());
}

TEST_F(ListenViews, PanelFollowsItsStation) {
    startServer(script());
    launch();
    auto st = makeStation(91, "Panel");
    st->updateArtist(std::string("First"), std::string("Song"));
    auto panel = std::make_shared<StationWindow>(st, StationWindowModeStation);
    delegate->window()->addSubview(panel);
    auto labels = [&] {
        int n = 0;
        for (const auto& v : panel->subviews())
            if (std::dynamic_pointer_cast<ui::Label>(v)) ++n;
        return n;
    };
    EXPECT_EQ("First", panel->artistLabel()->text());
    EXPECT_EQ(2, labels());

    // The same texts again: nothing changes on screen.
    auto artist = panel->artistLabel();
    st->updateArtist(std::string("First"), std::string("Song"));
    settle(0.1);
    EXPECT_EQ(artist, panel->artistLabel());

    // Overlapping changes leave no outgoing line behind.
    st->updateArtist(std::string("Second"), std::string("Tune"));
    settle(0.3);
    st->updateArtist(std::string("Third"), std::string("Air"));
    settle(1.5);
    EXPECT_EQ(2, labels());
    EXPECT_EQ("Third", panel->artistLabel()->text());
    EXPECT_EQ(1.0, panel->artistLabel()->alpha());

    // An empty song: the artist in up to four lines of the smaller font, lifted by 25.
    st->updateArtist(std::string("A very long artist name that needs more than one line to show"), std::string(""));
    settle(1.5);
    EXPECT_FALSE(panel->songLabel());
    EXPECT_EQ(1, labels());
    const double L13 = gfx::text::lineHeight(gfx::Font::named("TrebuchetMS-Bold", 13));
    EXPECT_NEAR(114 / 2.0 - L13 - 25, panel->artistLabel()->frame().origin.y, 1e-6);
    EXPECT_NEAR(4 * L13, panel->artistLabel()->frame().size.height, 1e-6);

    // The logo when it has loaded; the background-mode button never on a multitasking desktop.
    auto logo = Image::create(90, 90);
    st->setLogo(logo);
    settle(0.1);
    EXPECT_EQ(logo, panel->stationImageView()->image());
    EXPECT_FALSE(panel->backgroundButton()->superview());
    st->setEnableBackgroundMode(true);
    settle(0.1);
    EXPECT_FALSE(panel->backgroundButton()->superview());
    panel->removeFromSuperview();
}

TEST_F(ListenViews, Screenshots) {
    startServer(script());
    launch();
    // A Cyrillic station and song, and a song long enough to wrap.
    auto ru = makeStation(71, "Радио Ретро", {"64", "128"});
    ru->updateArtist(std::string("Алла Пугачёва"), std::string("Миллион алых роз"));
    auto longer = makeStation(72, "Jazz Lounge");
    longer->updateArtist(std::string("Miles Davis Quintet"),
                         std::string("It Never Entered My Mind (Remastered Live at the Plugged Nickel)"));
    pop()->addStation(ru);
    pop()->addStation(longer);
    auto list = StationList::ofCategory(pop());
    openAndPlay(ru, list, 0);
    settle(1.0);
    ASSERT_TRUE(host->screenshot(shotPath("listen_cyrillic")));

    screen()->nextTrackAction();
    settle(1.3);
    // A new song while the panel shows: the animated change, wrapped to two lines.
    longer->updateArtist(std::string("Miles Davis Quintet"),
                         std::string("'Round Midnight (Live at the Plugged Nickel, Chicago, 1965)"));
    settle(1.2);
    ASSERT_TRUE(screen()->windows().at(1)->songLabel());
    EXPECT_GT(screen()->windows().at(1)->songLabel()->frame().size.height,
              gfx::text::lineHeight(gfx::Font::named("TrebuchetMS-Bold", 13)) + 1);
    ASSERT_TRUE(host->screenshot(shotPath("listen_wrapped")));

    // The strip over a list.
    nav()->popViewController(false);
    settle(0.2);
    screen()->showNowPlayingString();
    settle(0.8);
    ASSERT_TRUE(host->screenshot(shotPath("listen_strip_over_list")));

    // The records mode: the screen without a station (the offline start).
    screen()->hideNowPlayingString();
    settle(0.8);
    ListenRadioViewController::resetInstance();
    auto records = ListenRadioViewController::instance();
    nav(1)->pushViewController(records, false);
    delegate->tabBarController()->setSelectedIndex(1);
    settle(1.0);
    EXPECT_EQ(ListenScreenModeRecords, records->mode());
    EXPECT_TRUE(records->view()->isUserInteractionEnabled());
    ASSERT_TRUE(host->screenshot(shotPath("listen_records_mode")));
}

}  // namespace
