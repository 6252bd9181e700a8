// The listening screen's station switch, carousel, list ends, bitrate,
// favourite and spinner, against the loopback catalogue with a recording
// player: what reached playback, the song poller and the catalogue server.
#include "tests/ui/support/ListenFixture.h"

#include "core/StorageManager.h"

#include <atomic>
#include <filesystem>
#include "platform/ui/Animation.h"
#include "skins/SkinImage.h"
#include "ui/listen/BackgroundView.h"
#include "ui/widgets/GlowButton.h"
#include "ui/listen/PeoplesButton.h"
#include "ui/listen/TopListenBar.h"

using namespace kvn;
using namespace kvn::test;

namespace {

class ListenSwitch : public ListenFixture {
protected:
    std::string url(int id, const std::string& rate = "128") {
        return "http://127.0.0.1:9/" + std::to_string(id) + "-" + rate + ".mp3";
    }
    // The address in the poller at a play request, and whether it polls.
    std::string play(int id, const std::string& name, const std::string& rate = "128", bool on = false) {
        return "play " + url(id, rate) + " [" + name + " " + url(id, rate) + (on ? " on]" : " off]");
    }
    void waitListeners(int id, int n) {
        ASSERT_TRUE(waitFor([&] { return stations[id]->listenersCount() == n; }, 10)) << id;
        settle(0.1);
    }
    // The second page of category 1 was asked for and its two stations
    // appended; the carousel moves on to the first of them, Delta.
    void expectSecondPageAppendedAndShown() {
        ASSERT_TRUE(waitFor([&] { return commandCount("5") == 1 && touchesEnabled(); }));
        auto q = requests("5").back();
        EXPECT_EQ("1", q.find("id_category")->stringValue());
        EXPECT_EQ("2", q.find("p")->stringValue());
        EXPECT_EQ(4u, screen()->windows().size());
        settle(0.3);
        EXPECT_EQ("Delta", title());
    }
    // The lost favourite 99 (the catalogue no longer lists it): a blocked station.
    StationRef lostFavourite() {
        auto core = AppCore::instance();
        setScript(script(R"(,"6":{"json":{"99":{"name":"Lost"}}})"));
        core->storageManager()->addFavoriteStationWithID(99);
        core->loadFavorites();
        EXPECT_TRUE(waitFor([&] { return !core->lostStations().empty(); }));
        if (core->lostStations().empty()) return nullptr;
        stations[99] = core->lostStations().front();
        return stations[99];
    }
};

TEST_F(ListenSwitch, CallOrderOfEverySwitch) {
    startServer(script());
    launch();
    auto list = fillPop({{11, "Alpha"}, {12, "Bravo"}, {13, "Charlie"}});
    auto lost = lostFavourite();
    ASSERT_TRUE(lost);
    const size_t enters0 = commandCount("1");
    openAndPlay(stations[11], list, 0);
    ASSERT_TRUE(screen()->isPlayingNow());
    EXPECT_EQ(enters0 + 1, commandCount("1"));   // entering from a list: one notice
    waitListeners(11, 5);

    struct Row {
        std::string name;
        std::function<void()> before;   // brings the state the row starts from
        std::function<void()> act;
        std::vector<std::string> calls;
        bool playingAfter;
        size_t notices;                 // enter-station notices (command 1) sent
        bool pollerOnAfter;
    };
    std::vector<Row> rows = {
        {"playing", [] {}, [&] { screen()->nextTrackAction(); },
         {"listeners Alpha=4", "stop", "state Alpha=0", "state Bravo=1", play(12, "Bravo")}, true, 1, true},
        {"paused", [&] { waitListeners(12, 5); screen()->pausePlayAction(); },
         [&] { screen()->nextTrackAction(); },
         {"listeners Bravo=4", "state Bravo=0", "state Charlie=1", play(13, "Charlie")}, true, 1, true},
        {"same station", [&] { waitListeners(13, 5); }, [&] { screen()->enterChannel(stations[13], list, 2); },
         {}, true, 0, true},
        {"blocked station",
         [&] { screen()->enterChannel(stations[13], StationList::ofStations({stations[13], lost}), 0); },
         [&] { screen()->nextTrackAction(); },
         {"listeners Charlie=4", "stop", "state Charlie=0", "state Lost=1",
          "play " + std::string(Station::kPlaceholderStreamURL) + " [Lost " + Station::kPlaceholderStreamURL +
              " off]"},
         true, 0, false},
    };
    for (const auto& r : rows) {
        r.before();
        settle(0.2);
        log.clear();
        const size_t notices = commandCount("1");
        r.act();
        settle(1.3);
        EXPECT_EQ(r.calls, upToPlay()) << r.name;
        EXPECT_EQ(r.playingAfter, screen()->isPlayingNow()) << r.name;
        EXPECT_EQ(r.pollerOnAfter, screen()->songFetcher()->active()) << r.name;
        settle(0.3);
        EXPECT_EQ(notices + r.notices, commandCount("1")) << r.name;
    }
}

TEST_F(ListenSwitch, TwoSwipesWithinASecondSwitchOnceToTheSecondTarget) {
    startServer(script());
    launch();
    auto list = fillPop({{11, "Alpha"}, {12, "Bravo"}, {13, "Charlie"}});
    openAndPlay(stations[11], list, 0);
    waitListeners(11, 5);
    log.clear();
    const size_t notices = commandCount("1");
    auto carousel = screen()->scrollView();
    const ui::Point mid = centreOf(*carousel);

    // The finger moves the carousel, but nothing is handled before it lifts.
    host->touchDown(mid);
    for (int i = 1; i <= 8; ++i) {
        host->touchMove(ui::Point(mid.x - 25 * i, mid.y));
        host->advance(0.02);
    }
    EXPECT_EQ("Alpha", title());
    host->touchUp(ui::Point(mid.x - 200, mid.y));
    settle(0.4);
    EXPECT_EQ("Bravo", title());   // the bar and the title show the target at once...
    EXPECT_EQ("Bravo", screen()->topListenBar()->station()->name());
    EXPECT_TRUE(log.empty());      // ...while the old station keeps playing
    host->drag(mid, ui::Point(mid.x - 200, mid.y), 0.2);
    settle(0.4);
    EXPECT_EQ("Charlie", title());
    settle(1.0);
    EXPECT_EQ((std::vector<std::string>{"listeners Alpha=4", "stop", "state Alpha=0", "state Charlie=1",
                                        play(13, "Charlie")}),
              upToPlay());
    for (const auto& e : log) EXPECT_EQ(std::string::npos, e.find("12-128")) << e;
    settle(0.5);
    EXPECT_EQ(notices + 1, commandCount("1"));
    EXPECT_EQ(ui::Point(640, 0), carousel->contentOffset());
}

TEST_F(ListenSwitch, PreviousOnTheFirstAndNextOnTheLastPanelOfATopOrFavouritesListDoNothing) {
    startServer(script());
    launch();
    auto core = AppCore::instance();
    auto a = makeStation(21, "Top One"), b = makeStation(22, "Top Two");
    struct Row {
        std::string name;
        StationListRef list;
    };
    std::vector<Row> rows = {{"top", StationList::ofStations({a, b})}, {"favourites", StationList::ofIds({"21", "22"})}};
    // The favourites hand ids, resolved through the catalogue.
    pop()->addStation(a);
    pop()->addStation(b);
    auto logText = [&] {
        std::string all;
        for (const auto& e : log) all += "\n  " + e;
        return all;
    };
    for (const auto& r : rows) {
        core->setIsLastPage(true);
        openAndPlay(a, r.list, 0);
        // The answer to the enter-station notice comes back over the network
        // whenever it comes: it is awaited before "nothing happens" is judged.
        waitListeners(21, 5);
        log.clear();
        screen()->previousTrackAction();
        settle(1.5);
        EXPECT_TRUE(log.empty()) << r.name << logText();
        EXPECT_EQ(1, screen()->stationIndex()) << r.name;
        screen()->nextTrackAction();
        settle(1.5);
        EXPECT_EQ("Top Two", title()) << r.name;
        waitListeners(22, 5);
        log.clear();
        screen()->nextTrackAction();
        settle(1.5);
        EXPECT_TRUE(log.empty()) << r.name << logText();
        EXPECT_EQ(2, screen()->stationIndex()) << r.name;
        screen()->previousTrackAction();
        settle(1.5);
        waitListeners(21, 5);
        nav()->popToRootViewController(false);
        settle(0.2);
    }
    EXPECT_EQ(0u, commandCount("5"));
}

TEST_F(ListenSwitch, ListEnds) {
    startServer(script(R"(,"5":[{"json":{"lp":0,"chs":[{"name":"Delta","id_channel":14,"urls":[{"bitrate":128,"url":"http://127.0.0.1:9/14-128.mp3"}]},)"
                       R"({"name":"Echo","id_channel":15,"urls":[{"bitrate":128,"url":"http://127.0.0.1:9/15-128.mp3"}]}]}},)"
                       R"({"drop":true},{"json":{"lp":1,"chs":"not a list"}}])"));
    launch();
    auto core = AppCore::instance();
    core->setIsLastPage(false);
    auto list = fillPop({{11, "Alpha"}, {12, "Bravo"}});
    openAndPlay(stations[12], list, 1);
    ASSERT_TRUE(screen()->isPlayingNow());
    waitListeners(12, 5);
    log.clear();

    // More pages: command 5 asks for the page after the last one requested.
    screen()->nextTrackAction();
    EXPECT_FALSE(touchesEnabled());
    expectSecondPageAppendedAndShown();   // the carousel moves to the first new station...
    if (HasFatalFailure()) return;
    EXPECT_TRUE(log.empty());
    settle(1.0);
    ASSERT_FALSE(upToPlay().empty());
    EXPECT_EQ(play(14, "Delta"), upToPlay().back());   // ...which plays a second later
    EXPECT_EQ(ui::Point(640, 0), screen()->scrollView()->contentOffset());

    // A failed request: touches come back and the next attempt asks for the same page.
    screen()->nextTrackAction();   // to Echo, the last panel
    settle(1.3);
    screen()->nextTrackAction();
    ASSERT_TRUE(waitFor([&] { return commandCount("5") == 2 && touchesEnabled(); }));
    EXPECT_EQ("3", requests("5").back().find("p")->stringValue());
    EXPECT_EQ(4u, screen()->windows().size());
    screen()->nextTrackAction();
    ASSERT_TRUE(waitFor([&] { return commandCount("5") == 3 && touchesEnabled(); }));
    EXPECT_EQ("3", requests("5").back().find("p")->stringValue());
    // That reply's "chs" is no list: no station, the carousel stays; its "lp" 1 ends the paging.
    EXPECT_EQ(4u, screen()->windows().size());
    EXPECT_EQ("Echo", title());
    screen()->nextTrackAction();
    settle(1.0);
    EXPECT_EQ(3u, commandCount("5"));
    EXPECT_TRUE(touchesEnabled());
}

TEST_F(ListenSwitch, NoPagesForTheUserStationsOrACategoryAtItsLastPage) {
    startServer(script());
    launch();
    auto core = AppCore::instance();
    core->setIsLastPage(false);
    auto list = fillPop({{11, "Alpha"}});
    core->setLastPage(0, 1);
    openAndPlay(stations[11], list, 0);
    screen()->nextTrackAction();
    settle(1.0);
    nav()->popToRootViewController(false);
    // The user stations: never paged, whatever the selected cell says.
    auto customs = core->customCategory();
    ASSERT_TRUE(customs);
    auto mine = makeStation(41, "Mine");
    mine->setCustom(true);
    customs->addStation(mine);
    core->setIndexSelectedCell(0);
    core->setLastPage(0, 0);
    openAndPlay(mine, StationList::ofCategory(customs), 0);
    screen()->nextTrackAction();
    settle(1.0);
    EXPECT_EQ(0u, commandCount("5"));
    EXPECT_TRUE(touchesEnabled());
}

TEST_F(ListenSwitch, BitrateAlternatesAndRestartsTheStreamOnTheNewAddress) {
    startServer(script());
    launch();
    auto two = makeStation(31, "Duo", {"64", "128"});
    auto three = makeStation(32, "Trio", {"32", "64", "128"});
    pop()->addStation(two);
    pop()->addStation(three);
    auto list = StationList::ofCategory(pop());
    openAndPlay(two, list, 0);
    waitListeners(31, 5);
    auto bar = screen()->topListenBar();
    EXPECT_EQ("64 / 128 ", bar->kbpsLabel()->text());
    const double glowAt0 = bar->bitglowView()->center().x;

    struct Row {
        std::string name;
        bool pausedFirst;
        std::vector<std::string> calls;
        int after;
    };
    std::vector<Row> rows = {
        {"0 to 1", false, {"stop", "play " + url(31, "128") + " [Duo " + url(31, "64") + " off]"}, 1},
        {"1 to 0 while paused", true, {"play " + url(31, "64") + " [Duo " + url(31, "128") + " off]"}, 0},
    };
    for (const auto& r : rows) {
        if (r.pausedFirst) screen()->pausePlayAction();
        settle(0.2);
        log.clear();
        host->tap(centreOf(*bar->kbpsBtn()));   // a real tap on the bitrate area
        settle(0.4);
        EXPECT_EQ(r.calls, upToPlay()) << r.name;
        EXPECT_EQ(r.after, two->currentBitrate()) << r.name;
        EXPECT_TRUE(screen()->isPlayingNow()) << r.name;
        ASSERT_TRUE(screen()->songFetcher()->url()) << r.name;
        EXPECT_EQ(url(31, r.after ? "128" : "64"), *screen()->songFetcher()->url()) << r.name;
        EXPECT_TRUE(screen()->songFetcher()->active()) << r.name;
    }
    // The glow moved under the chosen bitrate and back.
    EXPECT_EQ(glowAt0, bar->bitglowView()->center().x);

    // Index 2 goes back to 0; the bar shows the first two names.
    three->setCurrentBitrate(2);
    screen()->nextTrackAction();
    settle(1.3);
    EXPECT_EQ("32 / 64 ", bar->kbpsLabel()->text());
    log.clear();
    host->tap(centreOf(*bar->kbpsBtn()));
    settle(0.4);
    EXPECT_EQ(0, three->currentBitrate());
    EXPECT_EQ("play " + url(32, "32"), upToPlay().back().substr(0, 5 + url(32, "32").size()));

    // A refused play request leaves the screen not playing.
    playback->playAnswer = false;
    host->tap(centreOf(*bar->kbpsBtn()));
    settle(0.4);
    EXPECT_FALSE(screen()->isPlayingNow());
}

TEST_F(ListenSwitch, BitrateBarForOneStreamAndAChoiceOutOfRange) {
    startServer(script());
    launch();
    auto one = makeStation(33, "Solo", {"96"});
    pop()->addStation(one);
    auto list = StationList::ofCategory(pop());
    openAndPlay(one, list, 0);
    auto bar = screen()->topListenBar();
    EXPECT_EQ("96 ", bar->kbpsLabel()->text());
    EXPECT_FALSE(bar->kbpsBtn()->isUserInteractionEnabled());
    EXPECT_FALSE(bar->bitglowView()->isHidden());
    one->setCurrentBitrate(3);
    bar->updateBitRateIcon();
    EXPECT_EQ("0 ", bar->kbpsLabel()->text());
    EXPECT_TRUE(bar->bitglowView()->isHidden());
}

TEST_F(ListenSwitch, FavouriteToggleAndTheCoresLimit) {
    startServer(script());
    launch();
    auto core = AppCore::instance();
    auto list = fillPop({{11, "Alpha"}, {12, "Bravo"}});
    openAndPlay(stations[11], list, 0);
    auto bar = screen()->topListenBar();
    auto icon = [&] { return bar->favoritesButton()->image()->image(); };
    auto skin = [](const char* f) { return skinImage(f); };
    EXPECT_EQ(skin("ico-addfav1.png"), icon());
    host->tap(centreOf(*bar->favoritesButton()));
    settle(0.4);
    EXPECT_TRUE(core->isFavorite(stations[11]));
    EXPECT_EQ(skin("ico-addfav0.png"), icon());
    host->tap(centreOf(*bar->favoritesButton()));
    settle(0.4);
    EXPECT_FALSE(core->isFavorite(stations[11]));
    EXPECT_EQ(skin("ico-addfav1.png"), icon());

    // At the limit the core refuses with its alert and the icon stays.
    for (int i = 0; i < AppCore::kMaxFavorites; ++i) core->addToFavorites(makeStation(1000 + i, "F"));
    host->tap(centreOf(*bar->favoritesButton()));
    settle(0.4);
    EXPECT_FALSE(core->isFavorite(stations[11]));
    EXPECT_EQ(skin("ico-addfav1.png"), icon());
    ASSERT_TRUE(ui::AlertView::topAlert());
    ui::AlertView::topAlert()->pressButton(0);
    settle(0.5);

    // A favourite added elsewhere shows when the screen appears again.
    nav()->popToRootViewController(false);
    core->removeFromFavorites(stations[1000]);
    core->addToFavorites(stations[11]);
    open(stations[11], list, 0);
    settle(0.2);
    EXPECT_EQ(skin("ico-addfav0.png"), icon());
}

TEST_F(ListenSwitch, SpinnerFollowsTheEngineStateAndPanelsAreKeptForTheSameList) {
    startServer(script());
    launch();
    auto list = fillPop({{11, "Alpha"}, {12, "Bravo"}});
    openAndPlay(stations[11], list, 0);
    auto panel = screen()->windows().at(0);
    auto spinner = panel->miniActivityView();
    struct Row {
        PlayerState state;
        bool playing;
        bool spins;
    };
    const std::vector<Row> rows = {
        {PlayerStateBuffering, true, true},  {PlayerStatePlaying, true, false}, {PlayerStateIdle, true, true},
        {PlayerStateStopped, true, false},   {PlayerStateStopping, true, true}, {PlayerStatePaused, true, false},
        {PlayerStateStartingThread, true, false}, {PlayerStateWaitingForData, true, false},
        {PlayerStateWaitingForQueueStart, true, false}, {PlayerStateBuffering, false, false},
    };
    for (const auto& r : rows) {
        spinner->stopAnimating();
        if (r.state >= 1 && r.state <= 3) spinner->startAnimating();   // 1..3 leave it as it is
        if (!r.playing) {
            spinner->stopAnimating();
            screen()->pausePlayAction();
        }
        playback->st = r.state;
        NotificationCenter::defaultCenter().post(ASStatusChangedNotification, PlayerHandler::notificationObject());
        settle(0.1);
        const bool expected = (r.state >= 1 && r.state <= 3) ? true : r.spins;
        EXPECT_EQ(expected, spinner->isAnimating()) << int(r.state) << " playing " << r.playing;
    }

    // The same list again keeps the panels; a changed list rebuilds them.
    nav()->popToRootViewController(false);
    settle(0.2);
    open(stations[12], list, 1);
    EXPECT_EQ(panel, screen()->windows().at(0));
    nav()->popToRootViewController(false);
    pop()->addStation(makeStation(13, "Charlie"));   // a page appended to the shared list
    open(stations[12], list, 1);
    EXPECT_NE(panel, screen()->windows().at(0));
    EXPECT_EQ(3u, screen()->windows().size());
    EXPECT_TRUE(screen()->windows().at(1)->isHidden());   // the entered panel waits for its expansion
}

TEST_F(ListenSwitch, ListenersNeverGoBelowZero) {
    startServer(script());
    launch();
    setScript(script(R"(,"1":{"json":{"count":0}})"));
    auto list = fillPop({{11, "Alpha"}, {12, "Bravo"}});
    openAndPlay(stations[11], list, 0);
    settle(0.5);
    stations[11]->setListenersCount(0);
    screen()->nextTrackAction();
    settle(1.3);
    EXPECT_EQ(0, stations[11]->listenersCount());
}

}  // namespace

namespace {

class ListenPages : public ListenSwitch {
protected:
    static std::string page(const std::string& lp, const std::string& stations) {
        return R"({"json":{"lp":)" + lp + R"(,"chs":[)" + stations + "]}}";
    }
    static std::string entry(int id, const std::string& name) {
        return R"({"name":")" + name + R"(","id_channel":)" + std::to_string(id) +
               R"(,"urls":[{"bitrate":64,"url":"http://127.0.0.1:9/)" + std::to_string(id) +
               R"(-64.mp3"},{"bitrate":128,"url":"http://127.0.0.1:9/)" + std::to_string(id) + R"(-128.mp3"}]})";
    }
};

TEST_F(ListenPages, SavedStreamChoicesGoToTheNewStationsOnly) {
    // Choices saved by an earlier run: 12 and 14 on their second stream.
    std::filesystem::create_directories(std::filesystem::path(AppCore::settingsFilePath()).parent_path());
    plist::writeFile(AppCore::settingsFilePath(),
                     Value(Dict{{"bitrateSettings", Dict{{"12", 1}, {"14", 1}}}}));
    startServer(script(R"(,"5":)" + page("0", entry(14, "Delta"))));
    launch();
    AppCore::instance()->setIsLastPage(false);
    auto twelve = makeStation(12, "Bravo", {"64", "128"});
    pop()->addStation(twelve);
    twelve->setCurrentBitrate(0);   // the user's choice this run
    openAndPlay(twelve, StationList::ofCategory(pop()), 0);
    screen()->nextTrackAction();
    ASSERT_TRUE(waitFor([&] { return screen()->windows().size() == 2 && touchesEnabled(); }));
    EXPECT_EQ(0, twelve->currentBitrate());
    EXPECT_EQ(1, screen()->windows().at(1)->station()->currentBitrate());
}

// A finger pushing the carousel past its last panel: the next page is asked
// for, its stations appended and the first of them plays a second later;
// once the reply said it was the last page, the same swipe asks for nothing.
TEST_F(ListenPages, ASwipePastTheLastPanelLoadsTheNextPage) {
    startServer(script(R"(,"5":)" + page("1", entry(14, "Delta") + "," + entry(15, "Echo"))));
    launch();
    AppCore::instance()->setIsLastPage(false);
    auto list = fillPop({{11, "Alpha"}, {12, "Bravo"}});
    openAndPlay(stations[12], list, 1);
    waitListeners(12, 5);
    auto carousel = screen()->scrollView();
    const ui::Point mid = centreOf(*carousel);
    auto swipeLeft = [&] {
        // Short of half a page: the carousel springs back onto the last panel.
        host->drag(mid, ui::Point(mid.x - 120, mid.y), 0.3, 10, false);
    };

    log.clear();
    swipeLeft();
    expectSecondPageAppendedAndShown();
    if (HasFatalFailure()) return;
    settle(1.0);
    ASSERT_FALSE(upToPlay().empty());
    EXPECT_EQ(play(14, "Delta", "64"), upToPlay().back());
    EXPECT_EQ(ui::Point(640, 0), carousel->contentOffset());
    // Delta's listener count comes with the reply to its enter-station
    // notice and makes the count's glow blink: the picture waits until the
    // count is there and the glow has faded.
    ASSERT_EQ("Delta", screen()->station()->name());
    ASSERT_TRUE(waitFor([&] { return screen()->station()->listenersCount() == 5; }, 10));
    ASSERT_TRUE(waitFor([] { return !ui::Animation::anyVisibleRunning(); }));
    host->render();
    EXPECT_TRUE(host->screenshot(screenshotPath("listen_next_page_by_swipe")));

    // On to the last panel; "lp" 1 said there is nothing after it.
    screen()->nextTrackAction();
    settle(1.3);
    ASSERT_EQ("Echo", title());
    swipeLeft();
    settle(1.0);
    EXPECT_EQ(1u, commandCount("5"));
    EXPECT_TRUE(touchesEnabled());
    EXPECT_EQ(ui::Point(960, 0), carousel->contentOffset());
}

TEST_F(ListenPages, ARepliedPageWithoutUsableValuesKeepsTheOldOnes) {
    startServer(script(R"(,"5":[)" + page(R"("many")", entry(14, "Delta")) + "," + page("null", "") + "]"));
    launch();
    auto core = AppCore::instance();
    core->setIsLastPage(false);
    core->setLastPage(0, 7);
    auto list = fillPop({{11, "Alpha"}});
    openAndPlay(stations[11], list, 0);
    screen()->nextTrackAction();
    ASSERT_TRUE(waitFor([&] { return commandCount("5") == 1 && touchesEnabled(); }));
    EXPECT_EQ(7, core->lastPage(0));   // "many" is no number
    EXPECT_EQ(2u, screen()->windows().size());
    settle(1.3);
    screen()->nextTrackAction();
    ASSERT_TRUE(waitFor([&] { return commandCount("5") == 2 && touchesEnabled(); }));
    EXPECT_EQ(7, core->lastPage(0));
    EXPECT_EQ(2u, screen()->windows().size());
    EXPECT_EQ("3", requests("5").back().find("p")->stringValue());
}

TEST_F(ListenPages, APageArrivingAfterTheCatalogueWasReloadedChangesNothing) {
    startServer(script(R"(,"5":{"delay":1.0,"json":{"lp":0,"chs":[)" + entry(14, "Delta") + "]}}"));
    launch();
    auto core = AppCore::instance();
    core->setIsLastPage(false);
    auto list = fillPop({{11, "Alpha"}});
    auto oldPop = pop();
    openAndPlay(stations[11], list, 0);
    screen()->nextTrackAction();
    ASSERT_FALSE(touchesEnabled());
    // The catalogue is loaded anew meanwhile (its own thread, as at launch).
    struct Quiet : AppShellHooks {
        void loadCompleted() override {}
        void setWindowBackground(std::shared_ptr<Image>) override {}
        void setNetworkActivityIndicatorVisible(bool) override {}
        void setKeyWindowTouchesEnabled(bool) override {}
    };
    std::atomic<bool> reloaded{false};
    std::thread t([&] {
        core->loadCategories(std::make_shared<Quiet>());
        reloaded = true;
    });
    ASSERT_TRUE(waitFor([&] { return reloaded.load(); }));
    t.join();
    ASSERT_NE(oldPop, pop());
    ASSERT_TRUE(waitFor([&] { return touchesEnabled(); }));
    settle(0.5);
    EXPECT_EQ(1u, oldPop->stations().size());
    EXPECT_EQ(1u, screen()->windows().size());
    EXPECT_EQ(1, core->stationPage(0));
}

}  // namespace
