// Quitting the built program as a user does, many times over: under Xvfb,
// against the demo catalogue, with the last station playing (the start
// option), a recording running and an alert on screen, the program is ended
// by SIGTERM, by SIGINT or by closing its window. Every run must end with
// status 0, never by a signal: the in-process quit tests cannot see a crash
// in the process's own exit.
//
// The runs are started as support/StationRun.h says, each in a network
// namespace of its own. The state is reached with synthetic X input
// (motion, press, release sent to the program's window, found by its
// _NET_WM_PID) and confirmed by what the window shows and the files the
// program writes.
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
#include "tests/ui/support/StationRun.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace kvn::test::onscreen;

// Quits per way, and how many run side by side.
constexpr int kRunsPerWay = 20;

using kvn::xsession::VirtualDisplay;

// More points of the screen, and what the default skin shows there.
constexpr Spot kRecordsTab{60, 380};
constexpr Spot kRecordButton{206, 174};       // in the opened panel: blue, lit while recording
constexpr Spot kBackButton{50, 42};
// The web-management row (kWebManagementRow) is refused with an alert: the run has no Wi-Fi.
constexpr Spot kNavigationBar{20, 42};        // dimmed under an alert

// A run that plays, records and shows an alert before its quit.
class ProgramRun : public StationRun {
public:
    using StationRun::StationRun;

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
        if (!waitFor([&] { return showsThePlayingStation([&](Spot s) { return win_.pixel(s.x, s.y); }); }))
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

    // The recording's file in Documents; empty before there is one.
    fs::path recording() {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(fs::path(dir_.path()) / "data/kalvetrin/Documents", ec))
            if (e.path().extension() == ".mp3") return e.path();
        return {};
    }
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
    const fs::path script = scratch.write("run.sh", kStationRunScript);
    const fs::path cache = demoCache();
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

INSTANTIATE_TEST_SUITE_P(Ways, QuitTheProgram, ::testing::Values(Way::Terminated, Way::Interrupted, Way::WindowClosed),
                         [](const auto& info) { return std::string(wayName(info.param)); });

}  // namespace
