// Quitting the built program as a user does, many times over: under Xvfb,
// against the demo catalogue, with the last station playing (the start
// option), a recording running and an alert on screen, the program is ended
// by SIGTERM, by SIGINT or by closing its window. Every run must end with
// status 0, never by a signal: the in-process quit tests cannot see a crash
// in the process's own exit.
//
// Each run has a network namespace of its own (`unshare -n`): the program's
// catalogue address is fixed at 127.0.0.1:8480, and so is its web site's
// port, so runs side by side (and a demo someone left open) never meet.
// The state is reached with synthetic X input (motion, press, release sent
// to the program's window, found by its _NET_WM_PID) and confirmed by what
// the window shows and the files the program writes; the window close is
// the WM_DELETE_WINDOW message a window manager sends.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "XSession.h"
#include "support/TempDir.h"
#include "tests/ui/support/ProgramOnScreen.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace kvn::test::onscreen;

// Quits per way, and how many run side by side.
constexpr int kRunsPerWay = 20;

// Runs under `unshare -n`: loopback up, the demo catalogue (it ends when the
// program has gone), the last station as a user station (an MP3 stream of
// the demo's, or AAC from the stream fixture for the decoding engine), then the program itself in place of the shell (so the test's
// child is the program and its status is the program's).
constexpr const char* kRunScript = R"SH(set -u
W="$1"; SRC="$2"; CACHE="$3"; KIND="$4"; APP="$5"; DISP="$6"
ip link set lo up || exit 97
python3 "$SRC/tools/demo-catalogue/demo_catalogue.py" --cache "$CACHE" --ready-file "$W/ready.json" \
  --watch-pid $$ >"$W/demo.log" 2>&1 </dev/null &
for _ in $(seq 1 2400); do [ -s "$W/ready.json" ] && break; sleep 0.025; done
[ -s "$W/ready.json" ] || exit 98
if [ "$KIND" = decoding ]; then
  # AAC as "audio/aac" under a name without a known extension: the decoding engine.
  mkdir -p "$W/media"
  cp "$CACHE/st_104_64.aac" "$W/media/tone.dat"
  python3 "$SRC/tests/fixtures/stream_server.py" --dir "$W/media" >"$W/streams.port" 2>/dev/null </dev/null &
  echo $! >"$W/streams.pid"
  for _ in $(seq 1 2400); do grep -q PORT "$W/streams.port" && break; sleep 0.025; done
  URL="http://127.0.0.1:$(sed -n 's/^PORT //p' "$W/streams.port")/media/tone.dat?loop=1&amp;rate=8000&amp;ctype=audio/aac"
else
  URL="http://127.0.0.1:$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["streams"])' "$W/ready.json")/live/101.mp3"
fi
DOCS="$W/data/kalvetrin/Documents"
mkdir -p "$DOCS/.data" "$W/home"
cat >"$DOCS/userstations.plist" <<PL
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>customstations</key><dict><key>1700000001</key><dict>
<key>id_channel</key><string>1700000001</string><key>name</key><string>Loop FM</string>
<key>urls</key><array><dict><key>bitrate</key><string>128</string><key>url</key><string>$URL</string></dict></array>
</dict></dict></dict></plist>
PL
cat >"$DOCS/.data/sets.plist" <<PL
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>start_option</key><integer>2</integer>
<key>lastStation</key><integer>1700000001</integer></dict></plist>
PL
exec env -i PATH=/usr/bin:/bin HOME="$W/home" XDG_DATA_HOME="$W/data" XDG_CONFIG_HOME="$W/config" \
  XDG_CACHE_HOME="$W/cache" DISPLAY="$DISP" SDL_AUDIODRIVER=dummy "$APP" >"$W/app.log" 2>&1 </dev/null
)SH";

using kvn::xsession::Rgb;
using kvn::xsession::spawn;
using kvn::xsession::VirtualDisplay;
using kvn::xsession::XClient;

enum class Way { Terminated, Interrupted, WindowClosed };
enum class Engine { Stream, Decoding };

const char* wayName(Way w) {
    switch (w) {
    case Way::Terminated: return "SIGTERM";
    case Way::Interrupted: return "SIGINT";
    case Way::WindowClosed: return "WindowClosed";
    }
    return "?";
}

void PrintTo(Way w, std::ostream* os) { *os << wayName(w); }

// More points of the screen, and what the default skin shows there.
constexpr Spot kRecordsTabDot{30, 380};       // the red dot on the listening screen's "Records" tab
constexpr Spot kRecordsTab{60, 380};
constexpr Spot kStationWindow{206, 174};      // its amber frame, once it has opened
constexpr Spot kPauseBar{164, 412};           // the pause button's right bar: playing
constexpr Spot kRecordButton{206, 174};       // in the opened panel: blue, lit while recording
constexpr Spot kBackButton{50, 42};
// The web-management row (kWebManagementRow) is refused with an alert: the run has no Wi-Fi.
constexpr Spot kNavigationBar{20, 42};        // dimmed under an alert

bool isAmber(const Rgb& p) { return p.r > 140 && p.g > 90 && p.g < 160 && p.b < 100; }

// One run of the program, from its start to its end.
class ProgramRun {
public:
    ProgramRun(const std::string& display, const fs::path& cache, const fs::path& script, Engine engine)
        : display_(display), x_(display), win_(x_, -1) {
        const std::string w = dir_.path();
        proc_.started(spawn({"unshare", "-n", "bash", script.string(), w, KVN_SOURCE_DIR, cache.string(),
                      engine == Engine::Decoding ? "decoding" : "stream",
                      (buildDir() / "app" / "kalvetrin").string(), display}));
        // unshare, bash and env each run the next in their place: the pid is the program's.
        win_ = kvn::xsession::ProgramWindow(x_, proc_.pid());
    }
    ~ProgramRun() {
        // The stream fixture has no program to watch (the demo ends by itself).
        if (pid_t streams = std::atoi(readFile(fs::path(dir_.path()) / "streams.pid").c_str()); streams > 0)
            kill(streams, SIGTERM);
    }

    // Plays, records and shows an alert; "" when done, else what went wrong.
    std::string reachTheState() {
        std::string why = reach();
        if (!why.empty() && ended()) why += "; the program had ended: " + (howItEnded().empty() ? "status 0" : howItEnded());
        return why;
    }

private:
    std::string reach() {
        if (proc_.pid() <= 0) return "cannot start unshare";
        if (!x_.ok()) return "cannot open the display";
        if (!waitFor([&] { return win_.current() != 0; })) return "no window";
        // The listening screen shows the station's window once it has
        // settled, and the pause button while it plays.
        if (!waitFor([&] { return is(kRecordsTabDot, isRed) && is(kStationWindow, isAmber) && is(kPauseBar, isWhite); }))
            return "the last station does not play (" + seen({kRecordsTabDot, kStationWindow, kPauseBar}) + ")";
        if (!tapUntil(kRecordsTab, [&] { return is(kRecordButton, isBlue); })) return "the recordings panel did not open";
        // The button starts a recording only once the station plays; until
        // then a tap leaves it as it was, and it is tapped again.
        if (!waitFor([&] {
                if (!recording().empty()) return true;
                if (is(kRecordButton, isBlue)) win_.click(kRecordButton.x, kRecordButton.y);
                waitFor([&] { return !recording().empty(); }, 0.5);
                return !recording().empty();
            }))
            return "no recording started";
        if (!waitFor([&] {
                std::error_code ec;
                return fs::file_size(recording(), ec) > 0 && !ec;
            }))
            return "nothing was recorded";
        if (!tapUntil(kBackButton, [&] { return is(kSettingsTabIcon, isGrey); })) return "the tab bar did not come back";
        if (!tapUntil(kSettingsTab, [&] { return is(kSettingsTabIcon, isBlue); })) return "the settings did not open";
        if (!tapUntil(kWebManagementRow, [&] { return is(kNavigationBar, isDim); })) return "no alert";
        return "";
    }

public:
    void quit(Way way) {
        switch (way) {
        case Way::Terminated: kill(proc_.pid(), SIGTERM); break;
        case Way::Interrupted: kill(proc_.pid(), SIGINT); break;
        case Way::WindowClosed: win_.close(); break;
        }
    }

    // "" for an exit with status 0, else how the program ended.
    std::string waitForTheEnd() {
        if (!waitFor([&] { return ended(); })) return "still running";
        return howItEnded();
    }

    bool hasEnded() { return ended(); }
    pid_t pid() const { return proc_.pid(); }

    // The program's output, then the demo catalogue's.
    std::string log() const {
        return readFile(fs::path(dir_.path()) / "app.log") + "--- demo catalogue:\n" +
               readFile(fs::path(dir_.path()) / "demo.log");
    }

private:
    bool ended() { return proc_.ended(); }
    std::string howItEnded() const { return proc_.howItEnded(); }
    bool waitFor(const std::function<bool()>& done, double seconds = kStepSeconds) { return proc_.waitFor(done, seconds); }
    bool tapUntil(Spot s, const std::function<bool()>& shown) { return proc_.tapUntil(win_, s, shown); }

    // The colours at the spots, for a failure's message.
    std::string seen(std::initializer_list<Spot> spots) {
        std::string out;
        char buf[48];
        for (Spot s : spots) {
            // A read that fails (the window not viewable) says so: it is not black.
            if (auto p = win_.pixel(s.x, s.y))
                std::snprintf(buf, sizeof buf, "%s(%d,%d)=#%02x%02x%02x", out.empty() ? "" : " ", s.x, s.y, p->r, p->g,
                              p->b);
            else
                std::snprintf(buf, sizeof buf, "%s(%d,%d) unreadable", out.empty() ? "" : " ", s.x, s.y);
            out += buf;
        }
        return out + " in " + win_.describe();
    }

    bool is(Spot s, bool (*colour)(const Rgb&)) {
        auto p = win_.pixel(s.x, s.y);
        return p && colour(*p);
    }

    // The recording's file in Documents; empty before there is one.
    fs::path recording() {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(fs::path(dir_.path()) / "data/kalvetrin/Documents", ec))
            if (e.path().extension() == ".mp3") return e.path();
        return {};
    }

    kvn::test::TempDir dir_;
    std::string display_;
    XClient x_;
    kvn::xsession::ProgramWindow win_;
    ProgramProcess proc_;
};

class QuitTheProgram : public ::testing::TestWithParam<Way> {
protected:
    static void SetUpTestSuite() {
        kvn::xsession::prepareXlib();
        // A crash is counted, not dumped.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
};

TEST_P(QuitTheProgram, WhilePlayingRecordingAndShowingAnAlertEndsWithStatusZero) {
    if (geteuid() != 0 || !commandWorks("unshare -n true")) GTEST_SKIP() << "needs root for a network namespace";
    if (!commandWorks("command -v Xvfb")) GTEST_SKIP() << "Xvfb missing";
    ASSERT_TRUE(fs::exists(buildDir() / "app" / "kalvetrin"));

    kvn::test::TempDir scratch;
    const fs::path script = scratch.write("run.sh", kRunScript);
    // The demo's media are made once and kept with the build.
    const fs::path cache = buildDir() / "tests" / "ui" / "quit-demo-cache";
    // A first run makes the demo's media; like every run below, one whose
    // screen did not come up in time on a loaded machine is tried again.
    {
        std::string tries;
        bool warmed = false;
        for (int attempt = 0; attempt < 3 && !warmed; ++attempt) {
            VirtualDisplay display;
            ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
            ProgramRun warm(display.name(), cache, script, Engine::Stream);
            const std::string why = warm.reachTheState();
            warmed = why.empty();
            if (!warmed) tries += "try " + std::to_string(attempt + 1) + ": " + why + "\n" + warm.log() + "\n";
        }
        ASSERT_TRUE(warmed) << tries;
        if (!tries.empty()) std::printf("warm-up needed a second try:\n%s", tries.c_str());
    }

    const Way way = GetParam();
    // Half the cores this process may run on (a run pinned to two cores
    // must not start as many programs as the whole machine could carry).
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : int(std::thread::hardware_concurrency());
    const int parallel = std::clamp(cores / 2, 2, 6);
    // Only quits count: a run that never got to its quit (the screen did not
    // come up in time on a loaded machine) is run again, a few times at most.
    constexpr int kSpareRuns = kRunsPerWay / 4;
    std::mutex m;
    int started = 0, quits = 0, clean = 0;
    std::vector<std::string> crashes, setbacks;
    auto worker = [&] {
        // A display of its own: the window's pixels are read back, and
        // windows on one screen would hide each other.
        VirtualDisplay display;
        for (;;) {
            int i;
            {
                std::lock_guard l(m);
                if (started - int(setbacks.size()) >= kRunsPerWay || int(setbacks.size()) > kSpareRuns) return;
                i = started++;
            }
            // Both engines: the stream engine (packets) and the decoding one (MP3 encoding).
            const Engine engine = i % 2 ? Engine::Decoding : Engine::Stream;
            ProgramRun run(display.name(), cache, script, engine);
            std::string why = run.reachTheState();
            const bool quit = why.empty();
            if (quit) {
                run.quit(way);
                why = run.waitForTheEnd();
            }
            const std::string line = "run " + std::to_string(i) +
                                     (engine == Engine::Decoding ? " (decoding engine): " : " (stream engine): ") + why +
                                     "\n" + run.log();
            std::lock_guard l(m);
            if (!quit) {
                setbacks.push_back(line);
            } else {
                ++quits;
                if (why.empty())
                    ++clean;
                else
                    crashes.push_back(line);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < parallel; ++i) workers.emplace_back(worker);
    for (auto& t : workers) t.join();

    std::ostringstream report;
    for (const auto& f : crashes) report << f << "\n";
    std::ostringstream before;
    for (const auto& f : setbacks) before << f << "\n";
    EXPECT_LE(int(setbacks.size()), kSpareRuns) << "runs that never got to their quit:\n" << before.str();
    EXPECT_GE(quits, kRunsPerWay) << before.str();
    EXPECT_EQ(quits, clean) << wayName(way) << ": " << crashes.size() << " of " << quits
                            << " quits did not end with status 0\n"
                            << report.str();
}

// The start as a user's display sees it, from before the spawn: the program
// maps one window, once, and that window is the one it draws in until it is
// asked to quit. (A window made without OpenGL is replaced by SDL when the GL
// renderer is chosen: the user saw a window appear, vanish and appear again,
// and a helper that kept the first id read a dead window.)
TEST(ProgramStart, MapsOneWindowThatShowsTheFirstScreenUntilAskedToQuit) {
    if (geteuid() != 0 || !commandWorks("unshare -n true")) GTEST_SKIP() << "needs root for a network namespace";
    if (!commandWorks("command -v Xvfb")) GTEST_SKIP() << "Xvfb missing";
    ASSERT_TRUE(fs::exists(buildDir() / "app" / "kalvetrin"));
    kvn::xsession::prepareXlib();
    using kvn::xsession::WindowWatch;

    kvn::test::TempDir scratch;
    const fs::path script = scratch.write("run.sh", kRunScript);
    const fs::path cache = buildDir() / "tests" / "ui" / "quit-demo-cache";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    WindowWatch watch(display.name());
    ASSERT_TRUE(watch.ok());
    XClient x(display.name());
    ASSERT_TRUE(x.ok());

    ProgramRun run(display.name(), cache, script, Engine::Stream);
    std::vector<WindowWatch::Event> seen;
    std::string history;
    auto record = [&] {
        for (const auto& e : watch.take()) {
            seen.push_back(e);
            char line[96];
            std::snprintf(line, sizeof line, "  0x%lx %s", e.window, WindowWatch::name(e.kind));
            history += line;
            if (e.kind == WindowWatch::Kind::Created) history += " " + std::to_string(e.width) + "x" + std::to_string(e.height);
            history += "\n";
        }
    };
    auto mapped = [&] {
        std::vector<kvn::xsession::WindowId> ids;
        for (const auto& e : seen)
            if (e.kind == WindowWatch::Kind::Mapped) ids.push_back(e.window);
        return ids;
    };
    // The first screen: the last station's listening screen, playing.
    auto showsTheStation = [&](kvn::xsession::WindowId w) {
        auto at = [&](Spot s, bool (*colour)(const Rgb&)) {
            auto p = x.pixel(w, s.x, s.y);
            return p && colour(*p);
        };
        return at(kRecordsTabDot, isRed) && at(kStationWindow, isAmber) && at(kPauseBar, isWhite);
    };
    // Generous: the demo's media may still have to be made.
    const auto end = Clock::now() + std::chrono::seconds(180);
    bool shown = false;
    while (!shown && Clock::now() < end && !run.hasEnded() && mapped().size() <= 1) {
        record();
        if (mapped().size() == 1) shown = showsTheStation(mapped()[0]);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A little longer, for a window that would still come and go.
    const auto settle = Clock::now() + std::chrono::seconds(1);
    while (shown && Clock::now() < settle) {
        record();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    record();
    const auto ids = mapped();
    ASSERT_FALSE(ids.empty()) << "no window was mapped\n" << history << run.log();
    EXPECT_EQ(ids.size(), 1u) << "windows mapped during the start:\n" << history;
    EXPECT_TRUE(shown) << "the mapped window does not show the listening screen: " << x.describe(ids[0]) << "\n"
                       << history << run.log();
    for (const auto& e : seen)
        if (e.window == ids[0] && (e.kind == WindowWatch::Kind::Unmapped || e.kind == WindowWatch::Kind::Destroyed))
            ADD_FAILURE() << "the mapped window was " << WindowWatch::name(e.kind) << " before the quit\n" << history;
    EXPECT_EQ(x.pidOf(ids[0]), run.pid());

    run.quit(Way::Terminated);
    EXPECT_EQ(run.waitForTheEnd(), "") << run.log();
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitTheProgram, ::testing::Values(Way::Terminated, Way::Interrupted, Way::WindowClosed),
                         [](const auto& info) { return std::string(wayName(info.param)); });

}  // namespace
