// The start-up against the loopback catalogue fixture on the headless host:
// the launch table, the life cycle and the listening-screen hook.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/AppCore.h"
#include "core/Category.h"
#include "core/Station.h"
#include "core/UiHooks.h"
#include "engine/RecorderHooks.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/host/HeadlessHost.h"
#include "platform/net/Http.h"
#include "platform/net/Reachability.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "support/FixtureServer.h"
#include "support/TempDir.h"
#include "tests/ui/support/AppHarness.h"
#include "app/AppWiring.h"
#include "ui/shell/CustomWindow.h"
#include "ui/shell/KalvetrinAppDelegate.h"
#include "ui/listen/ListenRadioViewController.h"
#include "ui/lists/StationList.h"
#include "ui/listen/StationWindow.h"

using namespace kvn;
namespace fs = std::filesystem;

namespace {

// The update argument is pasted into the JSON unquoted, so it must be a complete JSON value: the
// default gives "update":null, and an object such as {"code":7} goes in as it is.
std::string goodCategories(const std::string& update = "null") {
    return R"({"features-list":{"skins":true,"webManagement":true,"WMAsupport":true,"backgroundMode":true,)"
           R"("recording":true,"customStations":true},"update":)" + update +
           R"(,"cats":[{"name":"Pop","id_category":1},{"name":"Rock","id_category":2}]})";
}

// Reply bodies keyed by command number: 4 answers with the given categories, 12 with an empty
// "chs" list, 7 with an empty array. The argument is raw JSON too, so "{}" makes a valid reply
// that has no "cats".
std::string script(const std::string& categoriesJson) {
    return R"({"cmd":{"4":{"json":)" + categoriesJson + R"(},"12":{"json":{"chs":[]}},"7":{"json":[]}}})";
}

// Order within a test: startServer, then any change to status, then launch, then waitFor to turn
// the host until the result shows. Launching first would write the fallback address instead of the
// server's.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<host::HeadlessHost>();
        test::linkShippedResources(dir, {.defaultPng = true});
        test::followConnection(status);
        ListenRadioViewController::resetInstance();
    }

    void TearDown() override {
        // Let a categories load still running come back before the core goes.
        waitFor([&] { return delegate == nullptr || delegate->loadsCompleted() >= loadsStarted(); }, 10);
        ui::AlertView::resetAll();
        test::resetLaunchedApplication();
        // Taken out because the connection followed since SetUp is the status member, which ends
        // with the fixture.
        reachability::setReader(nullptr);
        ListenRadioViewController::resetInstance();
    }

    // Counts the category requests the server has received. It is 0 without a server, so the wait
    // in TearDown ends at once for a test that started none.
    int loadsStarted() const { return server ? int(requestsWithCmd("4")) : 0; }

    // A failed ASSERT here returns from this helper alone; the test that called it carries on.
    void startServer(const std::string& scriptJson) {
        server = test::startCatalogue(dir, scriptJson);
        ASSERT_TRUE(server->ok());
        writeInfo(server->url("/"));
    }

    void writeInfo(const std::string& url) { test::useCatalogue(dir, url); }

    void setScript(const std::string& scriptJson) { EXPECT_TRUE(test::postScript(*server, scriptJson)); }

    size_t requestsWithCmd(const std::string& cmd) const { return test::commandRequests(*server, cmd); }

    // Builds the core and the application and launches it.
    void launch(std::function<void(AppCore&)> beforeLaunch = {}) {
        // Without a server the catalogue address is port 9 on loopback, which keeps the launch on
        // this machine.
        if (!server) writeInfo("http://127.0.0.1:9/");
        // Exit requests are recorded in exits, so a test can compare them and go on running. The
        // callback holds this and the address of opened, so the launched application must not call
        // them once the fixture is gone.
        delegate = test::launchApplication({.beforeLaunch = std::move(beforeLaunch),
                                            .onExit = [this](int status) { exits.push_back(status); },
                                            .opened = &opened});
    }

    bool waitFor(const std::function<bool()>& pred, double realSeconds = 15) {
        return test::waitUntil(*host, pred, realSeconds, 0.1);
    }

    // Looks at the topmost alert alone: one with the right tag that lies under another alert gives
    // null.
    std::shared_ptr<ui::AlertView> launchAlert(int tag) {
        auto a = ui::AlertView::topAlert();
        return a && a->tag() == tag ? a : nullptr;
    }

    // Presses a button of the launch alert on top and waits until it has gone
    // (its dismissal ends a short fade).
    bool press(int tag, int index) {
        // Waiting on this very object, not on its tag, matters for retry: a new alert with the
        // same tag may already be up when the pressed one has gone. With a different alert on top
        // nothing is pressed and the result is false.
        auto a = launchAlert(tag);
        if (!a) return false;
        a->pressButton(index);
        return waitFor([&] { return !a->isVisible(); }, 5);
    }

    bool tabBarShown() const { return delegate && delegate->tabBarController() && !delegate->splashView(); }

    // Counted over the windows of the whole application, so an overlay left behind by an earlier
    // launch would make it 2.
    int overlayWindows() const {
        int n = 0;
        for (auto& w : ui::Application::shared().windows())
            if (std::dynamic_pointer_cast<CustomWindow>(w)) ++n;
        return n;
    }

    // Members are destroyed in reverse order: the delegate goes before the server and the host,
    // and the folder goes last. Keep that in mind when adding or moving one.
    test::TempDir dir{test::TempDir::HomeAndBundle};
    std::unique_ptr<host::HeadlessHost> host;
    std::unique_ptr<test::FixtureServer> server;
    std::shared_ptr<KalvetrinAppDelegate> delegate;
    std::atomic<int> status{ConnectionStatusWiFi};
    std::vector<int> exits;
    std::vector<std::string> opened;
};

}  // namespace

TEST_F(Launch, GoodCatalogueReachesTheTabBarWithBackgroundAndOneOverlay) {
    startServer(script(goodCategories()));
    launch();
    // Checked before any waitFor: the splash and the info window must be up as soon as launch
    // returns. Both are expected to be gone once the tab bar shows.
    EXPECT_TRUE(delegate->splashView());
    ASSERT_TRUE(delegate->infoWindow());
    EXPECT_EQ(strings::localized("onLaunchConnectionLabel"), delegate->infoWindow()->artistLabel()->text());
    ASSERT_TRUE(waitFor([&] { return tabBarShown(); }));
    // The view starts 20 down and ends at 20 + 460 = 480, which leaves a strip at the top for the
    // status bar, expected to be visible below.
    EXPECT_EQ(ui::Rect(0, 20, 320, 460), delegate->tabBarController()->view()->frame());
    EXPECT_EQ(4u, delegate->tabBarController()->viewControllers().size());
    EXPECT_TRUE(delegate->window()->contents());
    EXPECT_FALSE(delegate->infoWindow());
    EXPECT_FALSE(ui::Application::shared().isStatusBarHidden());
    EXPECT_EQ(1, overlayWindows());
    EXPECT_EQ(-1, delegate->alertOnTop());
    // Waited for, since the tab bar can show before these two requests have reached the server.
    EXPECT_TRUE(waitFor([&] { return requestsWithCmd("12") == 1 && requestsWithCmd("7") == 1; }));
}

TEST_F(Launch, NoConnectionOffersRetryAndTheRecordingsMode) {
    startServer(script("{}"));   // a reply without entries: no categories at all
    launch();
    ASSERT_TRUE(waitFor([&] { return launchAlert(LaunchAlertConnectionError) != nullptr; }));
    EXPECT_EQ(LaunchAlertConnectionError, delegate->alertOnTop());
    EXPECT_EQ(1u, ui::AlertView::visibleAlerts().size());

    ASSERT_TRUE(press(LaunchAlertConnectionError, 0));   // retry: loads again
    // Tag 0 is the connection alert again: the press below finds it by its constant. The count of
    // 2 is the first load plus the retry, so the alert seen here is the one the second load
    // raised.
    ASSERT_TRUE(waitFor([&] { return delegate->loadsCompleted() == 2 && launchAlert(0) != nullptr; }));
    EXPECT_EQ(2u, requestsWithCmd("4"));
    EXPECT_EQ(1u, ui::AlertView::visibleAlerts().size());

    ASSERT_TRUE(press(LaunchAlertConnectionError, 1));   // the recordings
    // Not waited for: the tab bar must be there by the time the pressed alert has faded.
    ASSERT_TRUE(tabBarShown());
    EXPECT_EQ(CoreModeOffline, AppCore::instance()->mode());
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(
        delegate->tabBarController()->viewControllers().at(0));
    ASSERT_TRUE(nav);
    EXPECT_EQ(ListenRadioViewController::existing(), nav->topViewController());
    // Moves the host on before counting, so that a station request sent by mistake has a chance to
    // show.
    host->advance(1);
    EXPECT_EQ(0u, requestsWithCmd("12"));
    EXPECT_EQ(0u, requestsWithCmd("7"));

    // A reconnect from the recordings mode: the whole launch again, one overlay.
    setScript(script(goodCategories()));
    delegate->showSplash();
    // The third load follows the two that brought no categories. The splash has to go as well,
    // since the tab bar controller already exists from the recordings mode.
    ASSERT_TRUE(waitFor([&] { return delegate->loadsCompleted() == 3 && !delegate->splashView(); }));
    EXPECT_EQ(CoreModeOnline, AppCore::instance()->mode());
    EXPECT_EQ(1, overlayWindows());
}

TEST_F(Launch, CellularWithoutPermissionAsksBeforeAnyRequest) {
    startServer(script(goodCategories()));
    status = ConnectionStatusCellular;
    // The permission is withdrawn before the launch starts, so the first connection check already
    // sees it.
    launch([](AppCore& core) { core.setE3GAllowed(false); });
    ASSERT_TRUE(waitFor([&] { return launchAlert(LaunchAlertCellularNotAllowed) != nullptr; }));
    EXPECT_EQ(0u, requestsWithCmd("4"));

    // Retry raises the same alert again; it must count as on screen.
    ASSERT_TRUE(press(LaunchAlertCellularNotAllowed, 0));
    ASSERT_TRUE(launchAlert(LaunchAlertCellularNotAllowed));
    EXPECT_EQ(LaunchAlertCellularNotAllowed, delegate->alertOnTop());

    ASSERT_TRUE(press(LaunchAlertCellularNotAllowed, 1));   // allow
    EXPECT_TRUE(AppCore::instance()->E3GAllowed());
    EXPECT_EQ(Value(true), AppCore::instance()->settingsSnapshot()["e3g_allowed"]);
    ASSERT_TRUE(waitFor([&] { return tabBarShown(); }));
    EXPECT_EQ(1u, requestsWithCmd("4"));
}

TEST_F(Launch, UpdateCodes) {
    // The buttons count is compared only when an alert is expected, so the 0 in the last row is
    // not checked.
    struct Row {
        std::string update;
        int button;           // pressed on the update alert; -1: no alert expected
        bool reachesTabs;
        std::vector<int> exits;
        size_t buttons;
    };
    const Row rows[] = {
        {R"({"code":1,"url":"http://127.0.0.1:9/new"})", 1, true, {}, 2},     // continue
        {R"({"code":1})", 0, true, {}, 1},                                      // no address: continue alone
        {R"({"code":2,"url":"http://127.0.0.1:9/new"})", 1, false, {0}, 2},   // exit
        {R"({"code":7})", -1, true, {}, 0},                                     // unknown code: as none
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.update);
        // The rows share one test, so the fixture is taken down and set up by hand for each. On
        // the first pass nothing has been launched and the wait in TearDown ends at once. Later it
        // needs the old server to count requests, so the server is dropped after it.
        TearDown();
        SetUp();
        server.reset();
        // The list outlives a row; without this the comparison below would include exits from
        // earlier rows.
        exits.clear();
        startServer(script(goodCategories(r.update)));
        launch();
        if (r.button < 0) {
            ASSERT_TRUE(waitFor([&] { return tabBarShown(); }));
            EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return launchAlert(LaunchAlertUpdate) != nullptr; }));
        EXPECT_EQ(int(r.buttons), launchAlert(LaunchAlertUpdate)->numberOfButtons());
        ASSERT_TRUE(press(LaunchAlertUpdate, r.button));
        EXPECT_EQ(r.reachesTabs, tabBarShown());
        EXPECT_EQ(r.exits, exits);
    }
}

TEST_F(Launch, StartOptionFavouritesSelectsTheFavouritesTab) {
    startServer(script(goodCategories()));
    launch([](AppCore& core) { core.setLoadOption(StartOptionFavorites); });
    ASSERT_TRUE(waitFor([&] { return tabBarShown(); }));
    // Counted from 0, so this is the third of the four tabs.
    EXPECT_EQ(2, delegate->tabBarController()->selectedIndex());
}

TEST_F(Launch, LifeCycle) {
    startServer(script(goodCategories()));
    launch();
    ASSERT_TRUE(waitFor([&] { return tabBarShown(); }));
    auto& app = ui::Application::shared();

    // Remote control is taken only in the background.
    EXPECT_FALSE(app.sendRemoteControlEvent({2, ui::RemoteControlEvent::TogglePlayPause}));
    app.enterBackground();
    EXPECT_TRUE(files::exists(AppCore::settingsFilePath()));
    auto sets = plist::readFile(AppCore::settingsFilePath());
    ASSERT_TRUE(sets);
    EXPECT_TRUE(sets->find("lastStation"));
    EXPECT_NE(ui::kInvalidBackgroundTask, delegate->bgTask());
    EXPECT_EQ(1u, app.backgroundTaskCount());
    // The listening screen on the middle of three stations, with a player
    // that always starts: each remote action shows on the screen.
    auto screen = ListenRadioViewController::existing();
    ASSERT_TRUE(screen);
    struct AlwaysPlays : ListenPlayback {
        bool playURL(const std::string&) override { return true; }
        bool pause() override { return true; }
        bool resume() override { return true; }
        void stop() override {}
        PlayerState state() override { return PlayerStatePlaying; }
    };
    screen->setPlayback(std::make_shared<AlwaysPlays>());
    std::vector<StationRef> three;
    for (int id : {31, 32, 33})
        three.push_back(Station::initStation(
            json::parse(R"({"name":"S)" + std::to_string(id) + R"(","id_channel":)" + std::to_string(id) +
                        R"(,"urls":[{"bitrate":128,"url":"http://127.0.0.1:9/a.mp3"}]})")
                .value_or(Value())));
    // Index 1 is S32, which has a neighbour on both sides: next can reach S33 and previous can
    // come back.
    screen->enterChannel(three[1], StationList::ofStations(three), 1);
    auto title = [&] { return screen->navigationItem()->title(); };
    // The toggle is compared with this value, so the test does not depend on whether entering the
    // channel already starts playing.
    const bool playingBefore = screen->isPlayingNow();

    app.sendRemoteControlEvent({2, 103});   // play/pause
    EXPECT_NE(playingBefore, screen->isPlayingNow());
    app.sendRemoteControlEvent({2, 104});   // next: the bar and title show the third station
    EXPECT_EQ("S33", title());
    app.sendRemoteControlEvent({2, 105});   // previous: back to the second
    EXPECT_EQ("S32", title());
    // The phone's separate play, pause and stop events (the desktop's Play,
    // Pause and Stop arrive as the toggle instead) and unknown ones: nothing.
    for (int subtype : {100, 101, 102, 999}) app.sendRemoteControlEvent({2, subtype});
    app.sendRemoteControlEvent({1, 103});   // not a remote-control event
    // Still the state left by the single toggle: if one of the five events above had toggled
    // again, the value would be back at playingBefore.
    EXPECT_NE(playingBefore, screen->isPlayingNow());
    EXPECT_EQ("S32", title());

    app.enterForeground();
    EXPECT_EQ(ui::kInvalidBackgroundTask, delegate->bgTask());
    EXPECT_EQ(0u, app.backgroundTaskCount());
    EXPECT_FALSE(app.isReceivingRemoteControlEvents());

    // A memory warning frees the downloaded logos of every category but the first.
    auto cats = AppCore::instance()->categories();
    // With a single category the loop at the end would check nothing.
    ASSERT_GE(cats.size(), 2u);
    // Filled in step with cats, so stations[i] is the station added to cats[i] and index 0 is the
    // one that keeps its logo.
    std::vector<StationRef> stations;
    for (auto& c : cats) {
        auto st = Station::initStation(json::parse(R"({"name":"S","id_channel":5,"urls":[{"bitrate":128,"url":"http://127.0.0.1:9/a.mp3"}]})")
                                           .value_or(Value()));
        ASSERT_TRUE(st);
        st->setDownloadedLogo(true);
        c->stations().push_back(st);
        stations.push_back(st);
    }
    app.receiveMemoryWarning();
    EXPECT_TRUE(stations[0]->downloadedLogo());
    for (size_t i = 1; i < stations.size(); ++i) EXPECT_FALSE(stations[i]->downloadedLogo()) << i;
}

TEST_F(Launch, ListeningScreenHookHandsCallsToTheMainLoop) {
    launch();
    auto hook = hooks::listeningScreen();
    ASSERT_TRUE(hook);
    // Dropped so that the existence checks below show when the hook's call creates the screen
    // anew.
    ListenRadioViewController::resetInstance();
    // The main thread sits in join and runs no loop, so the setter has to return without waiting
    // for its call to be carried out; runPending does that afterwards.
    std::thread t([&] { hook->setIsPlayingNow(true); });
    t.join();
    EXPECT_FALSE(ListenRadioViewController::existing()) << "created off the main loop";
    host->runPending();
    ASSERT_TRUE(ListenRadioViewController::existing());
    EXPECT_TRUE(ListenRadioViewController::existing()->isPlayingNow());

    std::atomic<bool> done{false}, answer{false};
    // A getter needs its answer from the main loop, so the loop is turned until done is set and
    // the thread is joined after that. Joining first would leave both threads waiting. The answer
    // is stored before done, so it is ready once done is seen.
    std::thread q([&] {
        answer = hook->isPlayingNow();
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }, 5));
    q.join();
    EXPECT_TRUE(answer);
}
