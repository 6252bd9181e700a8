// The listening screen's records mode, the engine error alerts' dismissal and
// the flips to the favourites and top-list tabs.
#include "tests/ui/support/ListenFixture.h"

#include "engine/RecordingsManager.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "ui/lists/DiscoverTableViewController.h"
#include "ui/lists/FavoritesTableViewController.h"
#include "ui/widgets/GlowButton.h"
#include "ui/lists/ChannelTableViewController.h"
#include "ui/listen/PeoplesButton.h"
#include "ui/listen/TopListenBar.h"

using namespace kvn;
using namespace kvn::test;

namespace {

class ListenModes : public ListenFixture {
protected:
    bool playButtonShown() const {
        auto tb = screen()->toolbar();
        return tb->items().at(ControlsToolbar::kPlayPauseItem) == tb->playBarBtn();
    }
};

TEST_F(ListenModes, RecordsModePlaysARecordingToItsEnd) {
    CaptureScope capture(8.0);
    // A saved recording in the recordings folder, listed at start-up.
    const std::string file = paths::documents() + "/Tone.mp3";
    ASSERT_FALSE(makeTone(paths::documents(), "Tone.mp3", 440, 1.5).empty());
    startServer(script());
    launch();
    auto records = AppCore::instance()->recordsManager();
    ASSERT_TRUE(records);
    ASSERT_FALSE(records->recordingsList().empty());

    // From radio mode; nothing was playing.
    screen()->changeMode();
    EXPECT_EQ(ListenScreenModeRecords, screen()->mode());
    // No recording chosen: play only flips the button.
    screen()->pausePlayAction();
    EXPECT_TRUE(screen()->isPlayingNow());
    EXPECT_FALSE(playButtonShown());
    screen()->pausePlayAction();
    EXPECT_TRUE(playButtonShown());

    screen()->playRecord(file, "Tone");
    ASSERT_TRUE(screen()->recordsPlayer());
    EXPECT_TRUE(screen()->isPlayingNow());
    ASSERT_TRUE(waitFor([&] { return capture.sink->realFrames() > 44100; }, 15));
    EXPECT_GT(analyseCapture(capture.sink->snapshot(), 440).toneRatio, 0.5);
    // Its end marks it stopped.
    ASSERT_TRUE(waitFor([&] { return !screen()->isPlayingNow(); }, 15));
    EXPECT_TRUE(playButtonShown());

    // A file that cannot be read leaves no player.
    screen()->playRecord(paths::documents() + "/missing.mp3", "Missing");
    EXPECT_FALSE(screen()->recordsPlayer());
    // Back to radio mode.
    screen()->changeMode();
    EXPECT_EQ(ListenScreenModeRadio, screen()->mode());
}

TEST_F(ListenModes, RecordsModeWithoutRecordingsDoesNothingOnPlay) {
    startServer(script());
    launch();
    screen()->setMode(ListenScreenModeRecords);
    screen()->pausePlayAction();
    EXPECT_FALSE(screen()->isPlayingNow());
}

TEST_F(ListenModes, DismissingAnEngineErrorMarksPlaybackStoppedAndHidesTheStrip) {
    startServer(script());
    launch();
    auto list = fillPop({{11, "Alpha"}});
    openAndPlay(stations[11], list, 0);
    ASSERT_TRUE(screen()->isPlayingNow());
    nav()->popViewController(false);
    screen()->showNowPlayingString();
    settle(0.6);
    ASSERT_TRUE(screen()->runningString()->animating());

    // The engine's alert, dismissed through the hook the engine uses.
    hooks::listeningScreen()->alertDismissed(0, 0);
    settle(0.6);
    EXPECT_FALSE(screen()->isPlayingNow());
    EXPECT_TRUE(playButtonShown());
    EXPECT_FALSE(screen()->songFetcher()->active());
    EXPECT_FALSE(screen()->runningString()->animating());
    EXPECT_EQ(ui::Rect(0, 20, 320, 460), delegate->tabBarController()->view()->frame());
}

// The two flips, from the tab the user came from or from the tab they flip
// to: which tab ends up selected, which stacks move (and when), and whether
// the favourites list waits for the flip and refreshes itself at its end
// (its Edit button follows the favourites only then).
TEST_F(ListenModes, FlipsToTheFavouritesAndTopListTabs) {
    startServer(script(R"(,"13":{"json":{"chs_listen":[],"chs_fav":[]}},"8":{"json":{}},"9":{"json":{}})"));
    launch();
    auto core = AppCore::instance();
    auto list = fillPop({{11, "Alpha"}});
    auto tabs = delegate->tabBarController();
    auto root = [&](int tab) { return nav(tab)->viewControllers().front(); };
    auto favourites = std::dynamic_pointer_cast<FavoritesTableViewController>(root(2));
    auto discover = std::dynamic_pointer_cast<DiscoverTableViewController>(root(0));
    ASSERT_TRUE(favourites && discover);
    auto channels = discover->channelTable();
    auto editShown = [&] { return favourites->navigationItem()->rightBarButtonItem() != nullptr; };
    // A stack by its screens' titles (a failure then reads as the user's path).
    auto titles = [](const std::vector<ui::ViewControllerRef>& stack) {
        std::vector<std::string> out;
        for (const auto& vc : stack) out.push_back(vc->title());
        return out;
    };

    enum Button { Favourites, Listeners };
    struct Row {
        const char* what;
        int fromTab;              // the tab whose list the station was opened from
        bool favouriteBefore;     // the station is a favourite when the favourites list last showed
        Button button;
        int tabAfter;
        // The stacks right after the tap and after the flip, as screens.
        std::vector<std::vector<ui::ViewControllerRef>> stacksAtTap, stacksAfter;
        bool waits;               // the favourites list waits for the flip's end
        bool refreshed;           // the favourites list refreshes at the flip's end
    };
    const auto s = screen();
    const std::vector<Row> rows = {
        {"favourites from Stations > Pop", 0, false, Favourites, 2,
         {{root(0), channels, s}, {root(1)}, {root(2)}}, {{root(0)}, {root(1)}, {root(2)}}, true, true},
        {"favourites from the favourites", 2, true, Favourites, 2,
         {{root(0)}, {root(1)}, {root(2)}}, {{root(0)}, {root(1)}, {root(2)}}, true, true},
        {"listeners from Stations > Pop", 0, false, Listeners, 1,
         {{root(0), channels}, {root(1)}, {root(2)}}, {{root(0), channels}, {root(1)}, {root(2)}}, false, true},
        {"listeners from the top list", 1, false, Listeners, 1,
         {{root(0)}, {root(1)}, {root(2)}}, {{root(0)}, {root(1)}, {root(2)}}, false, false},
    };
    for (const auto& r : rows) {
        // The favourites list last showed the station's state before the tap
        // on its star; every stack starts at its root.
        if (r.favouriteBefore != core->isFavorite(stations[11])) {
            if (r.favouriteBefore) core->addToFavorites(stations[11]);
            else core->removeFromFavorites(stations[11]);
        }
        for (int t = 0; t < 3; ++t) nav(t)->popToRootViewController(false);
        tabs->setSelectedIndex(2);
        settle(0.6);
        ASSERT_EQ(r.favouriteBefore, editShown()) << r.what;
        tabs->setSelectedIndex(r.fromTab);
        if (r.fromTab == 0) {
            channels->setCategory(pop());
            nav(0)->pushViewController(channels, false);
        }
        open(stations[11], list, 0, r.fromTab);
        settle(3.0);
        ASSERT_EQ(s, nav(r.fromTab)->topViewController()) << r.what;

        // The star flips the station's favourite state; the list has not seen it.
        host->tap(centreOf(*s->topListenBar()->favoritesButton()));
        settle(0.1);
        ASSERT_NE(r.favouriteBefore, core->isFavorite(stations[11])) << r.what;

        if (r.button == Favourites) {
            nav(r.fromTab)->navigationBar()->layoutIfNeeded();
            auto* fav = nav(r.fromTab)->navigationBar()->rightButton();
            ASSERT_TRUE(fav) << r.what;
            host->tap(centreOf(*fav));
        } else {
            host->tap(centreOf(*s->topListenBar()->peoplesBtn()));
        }
        host->advance(0.1);   // the flip has begun
        EXPECT_EQ(r.tabAfter, tabs->selectedIndex()) << r.what;
        for (int t = 0; t < 3; ++t) EXPECT_EQ(titles(r.stacksAtTap[size_t(t)]), titles(nav(t)->viewControllers())) << r.what << " tab " << t;
        EXPECT_EQ(r.waits, favourites->waitForFlipCompleted()) << r.what;
        EXPECT_EQ(r.favouriteBefore, editShown()) << r.what;

        settle(0.6);   // the flip has ended
        if (r.what == rows[0].what) {
            host->render();
            EXPECT_TRUE(host->screenshot(screenshotPath("listen_flip_to_favourites")));
        }
        EXPECT_EQ(r.tabAfter, tabs->selectedIndex()) << r.what;
        for (int t = 0; t < 3; ++t) EXPECT_EQ(titles(r.stacksAfter[size_t(t)]), titles(nav(t)->viewControllers())) << r.what << " tab " << t;
        EXPECT_FALSE(favourites->waitForFlipCompleted()) << r.what;
        EXPECT_EQ(r.refreshed ? !r.favouriteBefore : r.favouriteBefore, editShown()) << r.what;
        if (r.tabAfter == 2) {
            EXPECT_EQ(core->isFavorite(stations[11]) ? 1 : 0, favourites->tableView()->numberOfRows(0)) << r.what;
        }
    }
    host->render();
    EXPECT_TRUE(host->screenshot(screenshotPath("listen_flip_to_top_list")));
}

}  // namespace
