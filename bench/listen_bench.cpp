// The listening screen's costs (not a test; run by hand from the build folder):
//
//   bench/listen_bench [frame] [title] [first-audio] [idle [seconds]]
//
// frame        one 320x480 software frame of the listening screen while its
//              carousel scrolls and the now-playing marquee runs, on the
//              headless host; the budget is 4 ms.
// title        the main thread's CPU for one song-title change of the
//              playing station on the listening screen, on the headless host
//              drawing only when something changed, as the window host does:
//              the change itself (the notification, the now-playing text and
//              its log line, the panel's new labels, the first frame) and the
//              whole change with every frame of the panel's 1 s animation;
//              beside it, alternating, the whole change with every frame
//              drawn whole. Median of 20 changes each.
// first-audio  from the end of the entered panel's expansion (the moment the
//              screen asks for the stream) to the first PCM at a real-rate
//              capture sink, against the loopback stream server at 16000 B/s
//              with no burst; beside it the engine's own time to first audio
//              (PlayerHandler::playURL straight away) on the same stream. The
//              budget is the engine's time plus 20 ms.
// idle         CPU of the process over <seconds> (default 10) with the screen
//              in a real SDL window, a station paused and the strip hidden;
//              should be 0 %. Needs a display (xvfb-run on a machine without one).
//
// Needs python3 and ffmpeg, as the tests do.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/AppCore.h"
#include "core/Category.h"
#include "core/Station.h"
#include "engine/PlayerHandler.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Context.h"
#include "platform/host/HeadlessHost.h"
#include "platform/host/WindowHost.h"
#include "platform/media/AudioOutput.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "ui/listen/ListenRadioViewController.h"
#include "ui/lists/StationList.h"

#include "BenchSupport.h"

using namespace kvn;
using bench::Child;
using bench::cpuSeconds;
using Steady = std::chrono::steady_clock;

namespace {

StationRef station(int id, const std::string& name, const std::string& url) {
    auto st = Station::initStation(*json::parse(R"({"name":")" + name + R"(","id_channel":)" + std::to_string(id) +
                                                R"(,"urls":[{"bitrate":64,"url":")" + url +
                                                R"("},{"bitrate":128,"url":")" + url + R"("}]})"));
    st->updateArtist(std::string("Кино"), std::string("Группа крови"));
    return st;
}

// A home folder of its own, the real resources, and a core.
struct Environment {
    std::string home;
    Environment() {
        char dir[] = "/tmp/kvn-listen-bench-XXXXXX";
        home = mkdtemp(dir) ? dir : "/tmp";
        paths::setHome(home);
        paths::setBundle(KVN_BUNDLE_DIR);
        strings::reload();
        AppCore::setInstance(std::make_shared<AppCore>());
    }
    ~Environment() {
        AppCore::setInstance(nullptr);
        std::filesystem::remove_all(home);
    }
};

// The screen pushed on a navigation stack in a window, with ten stations.
struct ScreenSetup {
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>();
    std::shared_ptr<ui::NavigationController> nav;
    std::vector<StationRef> stations;
    std::shared_ptr<ListenRadioViewController> screen = ListenRadioViewController::instance();
    explicit ScreenSetup(const std::string& url = "http://127.0.0.1:9/none.mp3") {
        ui::Application::shared().setStatusBarHidden(false);
        window->setContents(Image::fromFile(std::string(KVN_BUNDLE_DIR) + "/Skins/Default.kvns/mainbck.png"));
        window->makeKeyAndVisible();
        auto root = std::make_shared<ui::ViewController>();
        root->setTitle("Станции");
        nav = std::make_shared<ui::NavigationController>(root);
        nav->navigationBar()->setBarStyle(ui::BarStyle::Black);
        nav->view()->setFrame(ui::Rect(0, 20, 320, 460));
        ui::setRootViewController(*window, nav);
        for (int i = 0; i < 10; ++i) stations.push_back(station(100 + i, "Радио " + std::to_string(i + 1), url));
        window->addSubview(screen->runningString());
    }
    void enter(int i) {
        screen->enterChannel(stations[i], StationList::ofStations(stations), i);
        if (nav->topViewController() != screen) nav->pushViewController(screen, false);
    }
};

// Playback that starts and pauses without a stream.
struct SilentPlayback : ListenPlayback {
    bool playURL(const std::string&) override { return true; }
    bool pause() override { return true; }
    bool resume() override { return true; }
    void stop() override {}
    PlayerState state() override { return PlayerStatePaused; }
};

void frameTime() {
    Environment env;
    host::HeadlessHost host;
    {
        ScreenSetup s;
        s.screen->setPlayback(std::make_shared<SilentPlayback>());
        s.enter(0);
        host.advance(3.0);   // fade-in and expansion done
        s.screen->showNowPlayingString();
        host.advance(1.0);
        host.render();
        auto carousel = s.screen->scrollView();
        std::vector<double> ms;
        for (int i = 0; i < 600; ++i) {
            // The carousel moves under the finger (offset) and the marquee runs.
            const double x = 4.0 * (i % 640);
            carousel->setContentOffset(ui::Point(std::min(x, carousel->maxContentOffset().x), 0), false);
            host.advance(1.0 / 60);
            auto t0 = Steady::now();
            host.render();
            ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
        }
        const auto t = bench::frameTimes(ms);
        std::printf("frame: listening screen, carousel scrolling, marquee running, 320x480 software, %zu frames: "
                    "mean %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms (budget 4 ms)\n",
                    t.count, t.mean, t.median, t.p95, t.max);
        s.screen->setPlayback(nullptr);
    }
    ListenRadioViewController::resetInstance();
    ui::Application::shared().reset();
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void titleChange() {
    Environment env;
    host::HeadlessHost host;
    {
        ScreenSetup s;
        s.screen->setPlayback(std::make_shared<SilentPlayback>());
        s.enter(0);
        host.advance(3.0);   // fade-in and expansion done, the strip's first text set
        auto& app = ui::Application::shared();
        // One frame when something changed, drawn as the window host draws
        // it: into the kept frame, only the damaged part when that is known.
        ImageRef kept = host.render();
        bool wholeFrames = false;   // every frame drawn whole, for comparison
        auto frame = [&] {
            host.advance(1.0 / 60);
            if (!app.needsDisplay()) return 0;
            {
                gfx::Context ctx(kept);
                if (wholeFrames)
                    app.render(ctx);
                else
                    app.renderChanges(ctx);
            }
            app.clearNeedsDisplay();
            return 1;
        };
        std::vector<double> change, whole, wholeUndamaged;
        int frames = 0;
        for (int i = 0; i < 41; ++i) {
            // Alternately the host's way and whole frames, side by side.
            wholeFrames = i % 2 == 0;
            for (int k = 0; k < 120; ++k) frame();   // the previous change has settled
            const std::string artist = "Исполнитель " + std::to_string(i), track = "Песня номер " + std::to_string(i * 7);
            const double t0 = threadCpuMs();
            s.stations[0]->updateArtist(artist, track);
            host.runPending();
            int n = frame();
            const double t1 = threadCpuMs();
            for (int k = 0; k < 90; ++k) n += frame();   // the 1 s animation and a little more
            const double t2 = threadCpuMs();
            if (i == 0) continue;   // the first change warms the caches
            if (wholeFrames) {
                wholeUndamaged.push_back(t2 - t0);
                continue;
            }
            change.push_back(t1 - t0);
            whole.push_back(t2 - t0);
            frames += n;
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("title: one song-title change on the listening screen, main-thread CPU, median of %zu: the change "
                    "and its first frame %.2f ms (budget 5 ms); with its animation (%.0f frames drawn) %.2f ms; "
                    "the same drawing every frame whole %.2f ms\n",
                    change.size(), median(change), double(frames) / change.size(), median(whole),
                    median(wholeUndamaged));
        s.screen->setPlayback(nullptr);
    }
    ListenRadioViewController::resetInstance();
    ui::Application::shared().reset();
}

// Times the screen's play request and the sink's first audio.
struct TimedPlayback : ListenPlayback {
    Steady::time_point asked;
    bool playURL(const std::string& url) override {
        asked = Steady::now();
        return PlayerHandler::playURL(url);
    }
};

void firstAudio() {
    char dir[] = "/tmp/kvn-listen-media-XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string cmd = std::string("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "
                                        "sine=frequency=440:sample_rate=44100:duration=30 -ac 2 -c:a libmp3lame -b:a 128k ") +
                            dir + "/tone.mp3";
    if (std::system(cmd.c_str()) != 0) {
        std::printf("first-audio: skipped (no ffmpeg)\n");
        return;
    }
    Child fixture({"python3", std::string(KVN_SOURCE_DIR) + "/tests/fixtures/stream_server.py", "--dir", dir});
    if (fixture.port <= 0) {
        std::printf("first-audio: skipped (stream server did not start)\n");
        return;
    }
    const std::string url = fixture.url("/media/tone.mp3?rate=16000&loop=1");
    Environment env;
    host::HeadlessHost host;
    auto sink = CaptureSink::create(1.0);
    AudioOutput::setFactory(sink->factory());
    auto runUntil = [&](const std::function<bool()>& pred, double seconds) {
        auto end = Steady::now() + std::chrono::duration<double>(seconds);
        while (!pred() && Steady::now() < end) {
            host.advance(0.002);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pred();
    };
    auto stopAll = [&] {
        PlayerHandler::stop();
        runUntil([] { return false; }, 0.3);
        sink->clear();
    };
    std::vector<double> engine, screen;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Steady::now();
        PlayerHandler::playURL(url);
        if (runUntil([&] { return sink->hasFirstAudio(); }, 20))
            engine.push_back(std::chrono::duration<double, std::milli>(sink->firstAudioAt() - t0).count());
        stopAll();
        sink = CaptureSink::create(1.0);
        AudioOutput::setFactory(sink->factory());
    }
    for (int i = 0; i < 5; ++i) {
        ScreenSetup s(url);
        auto timed = std::make_shared<TimedPlayback>();
        s.screen->setPlayback(timed);
        s.enter(i % 10);
        if (runUntil([&] { return sink->hasFirstAudio(); }, 25))
            screen.push_back(std::chrono::duration<double, std::milli>(sink->firstAudioAt() - timed->asked).count());
        s.screen->setPlayback(nullptr);
        stopAll();
        s.nav->popToRootViewController(false);
        ListenRadioViewController::resetInstance();
        sink = CaptureSink::create(1.0);
        AudioOutput::setFactory(sink->factory());
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("first-audio (16000 B/s, no burst), median of 5: engine alone %.1f ms; screen, expansion end to "
                "sink %.1f ms; overhead %.1f ms (budget 20 ms)\n",
                median(engine), median(screen), median(screen) - median(engine));
    AudioOutput::setFactory(nullptr);
    PlayerHandler::resetForTesting();
    ui::Application::shared().reset();
    std::filesystem::remove_all(dir);
}

struct IdleDelegate : ui::ApplicationDelegate {
    std::unique_ptr<ScreenSetup> setup;
    void applicationDidFinishLaunching() override {
        setup = std::make_unique<ScreenSetup>();
        setup->screen->setPlayback(std::make_shared<SilentPlayback>());
        setup->enter(3);
    }
};

void idle(double seconds) {
    Environment env;
    host::WindowHost host;
    if (!host.open("listen_bench")) {
        std::printf("idle: skipped (no display; run under xvfb-run)\n");
        return;
    }
    auto delegate = std::make_shared<IdleDelegate>();
    ui::Application::shared().setDelegate(delegate);
    double cpu0 = 0;
    int frames0 = 0;
    // Settle (fade-in, expansion, play), pause, then measure.
    RunLoop::main().scheduleTimer(3.0, false, [&](Timer&) { delegate->setup->screen->pausePlayAction(); });
    RunLoop::main().scheduleTimer(4.0, false, [&](Timer&) {
        cpu0 = cpuSeconds();
        frames0 = host.framesPresented();
    });
    RunLoop::main().scheduleTimer(4.0 + seconds, false, [&](Timer&) {
        const double cpu = cpuSeconds() - cpu0;
        std::printf("idle: paused station, strip hidden: %.1f s wall, %.3f s CPU (%.2f %%), %d frames presented "
                    "(playing: %s)\n",
                    seconds, cpu, 100 * cpu / seconds, host.framesPresented() - frames0,
                    delegate->setup->screen->isPlayingNow() ? "yes" : "no");
        std::fflush(stdout);
        host.quit();
    });
    host.run();
    delegate->setup->screen->setPlayback(nullptr);
    delegate->setup.reset();
    ListenRadioViewController::resetInstance();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto want = [&](const char* a) {
        return args.empty() || std::find(args.begin(), args.end(), a) != args.end();
    };
    double seconds = 10;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "idle") seconds = std::atof(args[i + 1].c_str()) > 0 ? std::atof(args[i + 1].c_str()) : 10;
    if (want("frame")) frameTime();
    if (want("title")) titleChange();
    if (want("first-audio")) firstAudio();
    if (want("idle")) idle(seconds);
    return 0;
}
