// Starting the built program as a user does: under Xvfb, against the demo
// catalogue, with the last station playing (the start option), started as
// support/StationRun.h says. What the display sees of the start is recorded
// from before the spawn, on a connection of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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
using kvn::xsession::VirtualDisplay;
using kvn::xsession::XClient;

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
    const fs::path script = scratch.write("run.sh", kStationRunScript);
    const fs::path cache = demoCache();
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    WindowWatch watch(display.name());
    ASSERT_TRUE(watch.ok());
    XClient x(display.name());
    ASSERT_TRUE(x.ok());

    StationRun run(display.name(), cache, script, Engine::Stream);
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
        return showsThePlayingStation([&](Spot s) { return x.pixel(w, s.x, s.y); });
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

}  // namespace
