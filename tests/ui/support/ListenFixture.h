#pragma once
// The listening screen's tests: the whole application launched on the
// headless host against the loopback catalogue fixture, with a recording
// player in place of the stream engines (the end-to-end test keeps the real
// one). Stations are put into the first category as its page would bring
// them, and opened the way a list opens them: enterChannel, then a push.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AppCore.h"
#include "core/Category.h"
#include "core/Station.h"
#include "core/UiHooks.h"
#include "engine/CurrentSongFetcher.h"
#include "engine/PlayerHandler.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Notifications.h"
#include "platform/host/HeadlessHost.h"
#include "platform/net/Reachability.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "support/FixtureServer.h"
#include "support/TempDir.h"
#include "tests/ui/support/AppHarness.h"
#include "ui/shell/KalvetrinAppDelegate.h"
#include "ui/listen/ListenRadioViewController.h"
#include "ui/lists/StationList.h"

namespace kvn::test {

// What the screen asked of playback, in order, with the song poller's state
// at each play request; station notifications join the same log.
struct RecordingPlayback : ListenPlayback {
    std::vector<std::string>* log = nullptr;
    bool playAnswer = true;
    PlayerState st = PlayerStatePlaying;
    std::function<std::string()> poller;
    bool playURL(const std::string& url) override {
        log->push_back("play " + url + (poller ? poller() : ""));
        return playAnswer && !url.empty();
    }
    bool pause() override {
        log->push_back("pause");
        return true;
    }
    bool resume() override {
        log->push_back("resume");
        return true;
    }
    void stop() override { log->push_back("stop"); }
    PlayerState state() override { return st; }
};

class ListenFixture : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<host::HeadlessHost>();
        linkShippedResources(dir, {.defaultPng = true});
        alwaysOnWiFi();
        ListenRadioViewController::resetInstance();
    }

    void TearDown() override {
        if (auto s = ListenRadioViewController::existing()) s->setPlayback(nullptr);
        PlayerHandler::resetForTesting();
        waitFor([&] { return CurrentSongFetcher::workersRunning() == 0; }, 5);
        waitFor([&] { return delegate == nullptr || delegate->loadsCompleted() >= 1; }, 10);
        NotificationCenter::defaultCenter().removeObserver(this);
        ui::AlertView::resetAll();
        resetLaunchedApplication();
        reachability::setReader(nullptr);
        ListenRadioViewController::resetInstance();
    }

    static std::string script(const std::string& extra = "") {
        return R"({"cmd":{"4":{"json":{"features-list":{"skins":true,"webManagement":false,"WMAsupport":true,)"
               R"("backgroundMode":true,"recording":true,"customStations":true},"update":null,)"
               R"("cats":[{"name":"Pop","id_category":1},{"name":"Rock","id_category":2}]}},)"
               R"("12":{"json":{"chs":[]}},"7":{"json":[]},"1":{"json":{"count":5}})" +
               extra + "}}";
    }

    void startServer(const std::string& scriptJson) {
        server = startCatalogue(dir, scriptJson);
        ASSERT_TRUE(server->ok());
        useCatalogue(dir, server->url("/"));
    }

    void setScript(const std::string& scriptJson) { EXPECT_TRUE(postScript(*server, scriptJson)); }

    // Launches the application up to its tab bar; the screen plays through
    // the recording player from the start (a start option's station too)
    // unless realPlayback.
    void launch(bool realPlayback = false) {
        if (!realPlayback) {
            playback = std::make_shared<RecordingPlayback>();
            playback->log = &log;
            playback->poller = [this] {
                auto f = screen()->songFetcher();
                std::string name = f->station() ? f->station()->name() : "-";
                std::string url = f->url() ? *f->url() : "-";
                return " [" + name + " " + url + (f->active() ? " on]" : " off]");
            };
        }
        LaunchOptions options;
        options.opened = &opened;
        // The screen is made once the core has its skin in use.
        if (playback) options.beforeLaunch = [this](AppCore&) { screen()->setPlayback(playback); };
        delegate = launchApplication(options);
        ASSERT_TRUE(waitFor([&] { return delegate->tabBarController() && !delegate->splashView(); }));
        settle(0.5);
        auto& nc = NotificationCenter::defaultCenter();
        nc.addObserver(this, Station::kNewPlayingStateNotification, nullptr, [this](const Notification& n) {
            if (auto st = known(n.object)) log.push_back("state " + st->name() + "=" + (st->nowPlaying() ? "1" : "0"));
        });
        nc.addObserver(this, Station::kNewListenersCountNotification, nullptr, [this](const Notification& n) {
            if (auto st = known(n.object))
                log.push_back("listeners " + st->name() + "=" + std::to_string(st->listenersCount()));
        });
    }

    StationRef known(const void* object) const {
        for (const auto& [id, st] : stations)
            if (static_cast<const CellObject*>(st.get()) == object) return st;
        return nullptr;
    }

    // A catalogue station as a page brings it; its address on the fixture.
    StationRef makeStation(int id, const std::string& name, std::vector<std::string> rates = {"128"}) {
        std::string urls;
        for (size_t i = 0; i < rates.size(); ++i)
            urls += std::string(i ? "," : "") + R"({"bitrate":)" + rates[i] + R"(,"url":"http://127.0.0.1:9/)" +
                    std::to_string(id) + "-" + rates[i] + R"(.mp3"})";
        auto st = Station::initStation(*json::parse(R"({"name":")" + name + R"(","id_channel":)" +
                                                    std::to_string(id) + R"(,"urls":[)" + urls + "]}"));
        stations[id] = st;
        return st;
    }

    CategoryRef pop() const { return AppCore::instance()->categories().at(0); }

    // Fills the first category with stations named after ids.
    StationListRef fillPop(const std::vector<std::pair<int, std::string>>& entries) {
        for (const auto& [id, name] : entries) pop()->addStation(makeStation(id, name));
        return StationList::ofCategory(pop());
    }

    std::shared_ptr<ListenRadioViewController> screen() const { return ListenRadioViewController::instance(); }

    ui::NavigationController* nav(int tab = 0) const {
        return dynamic_cast<ui::NavigationController*>(
            delegate->tabBarController()->viewControllers().at(tab).get());
    }

    // What a list does when a row is tapped: enter, then push.
    void open(const StationRef& st, const StationListRef& list, int position, int tab = 0) {
        screen()->enterChannel(st, list, position);
        auto n = nav(tab);
        if (n->topViewController() != screen()) n->pushViewController(screen(), false);
    }

    // Enters and waits until the panel has grown and the stream started.
    void openAndPlay(const StationRef& st, const StationListRef& list, int position) {
        open(st, list, position);
        settle(3.0);
    }

    void settle(double seconds, double step = 0.05) {
        for (double t = 0; t < seconds - 1e-9; t += step) {
            host->advance(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool waitFor(const std::function<bool()>& pred, double realSeconds = 15) {
        return waitUntil(*host, pred, realSeconds);
    }

    // Catalogue requests with that "cmd", as the fixture recorded them.
    std::vector<Value> requests(const std::string& cmd) const { return commandQueries(*server, cmd); }
    size_t commandCount(const std::string& cmd) const { return requests(cmd).size(); }

    // The log up to and including the first play request (or all of it).
    std::vector<std::string> upToPlay() const {
        std::vector<std::string> out;
        for (const auto& e : log) {
            out.push_back(e);
            if (e.rfind("play ", 0) == 0) break;
        }
        return out;
    }

    std::string title() const { return screen()->navigationItem()->title(); }
    // A screen point of a view's centre.
    static ui::Point centreOf(const ui::View& v) { return screenCentre(v); }
    bool touchesEnabled() const {
        auto* k = ui::Application::shared().keyWindow();
        return k && k->isUserInteractionEnabled();
    }

    TempDir dir{TempDir::HomeAndBundle};
    std::unique_ptr<host::HeadlessHost> host;
    std::unique_ptr<FixtureServer> server;
    std::shared_ptr<KalvetrinAppDelegate> delegate;
    std::shared_ptr<RecordingPlayback> playback;
    std::vector<std::string> log;
    std::map<int, StationRef> stations;
    std::vector<std::string> opened;
};

}  // namespace kvn::test
