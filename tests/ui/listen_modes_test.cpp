// The listening screen's records mode, the engine error alerts' dismissal and
// the flips to the favourites and top-list tabs.
#include "tests/ui/support/ListenFixture.h"

#include "engine/RecordingsManager.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "ui/PeoplesButton.h"
#include "ui/TopListenBar.h"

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

TEST_F(ListenModes, FlipsToTheFavouritesAndTopListTabs) {
    startServer(script());
    launch();
    auto list = fillPop({{11, "Alpha"}});
    openAndPlay(stations[11], list, 0);
    auto tabs = delegate->tabBarController();

    // The navigation bar's favourites button.
    nav()->navigationBar()->layoutIfNeeded();
    auto* fav = nav()->navigationBar()->rightButton();
    ASSERT_TRUE(fav);
    host->tap(centreOf(*fav));
    settle(0.8);
    EXPECT_EQ(2, tabs->selectedIndex());
    EXPECT_EQ(1u, nav()->viewControllers().size());   // the listening screen's stack is back at its root

    // The listeners button of the station bar flips to the top lists.
    tabs->setSelectedIndex(0);
    open(stations[11], list, 0);
    settle(3.0);
    host->tap(centreOf(*screen()->topListenBar()->peoplesBtn()));
    settle(0.8);
    EXPECT_EQ(1, tabs->selectedIndex());
    EXPECT_EQ(1u, nav()->viewControllers().size());
}

}  // namespace
