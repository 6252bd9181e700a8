// Soak figures of the real application: resident memory each minute and CPU
// over the run while a demo-catalogue station plays (titles change every
// 20 s), optionally with a swipe between stations every 10 s on the
// listening screen. Several binaries run side by side in one run (each
// under an Xvfb and a home folder of its own, against one demo catalogue),
// next to `mpv --no-video --ao=null` on the same stream when mpv is
// installed.
//
//   app_soak_bench [minutes=10] [--swipe] [--no-mpv] [--wrap "CMD ARGS"] [BINARY...]
//
// BINARY defaults to this build's app/kalvetrin; give two (say the build of
// the starting commit and this one) to compare them. --wrap runs each
// binary under a tool (heaptrack -o FILE); the program is then found by its
// window's _NET_WM_PID.
//
// The program's catalogue address is fixed by its Info.plist; as root the
// whole run gets a network namespace of its own (unshare -n), so no port of
// the machine is needed. Otherwise the demo catalogue takes the Info.plist
// port, which must be free. The streams use a port the demo picks.
// A plain main; run by hand: build/bench/app_soak_bench 30 --swipe A B
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunSupport.h"
#include "XSession.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kvn::bench;
using namespace kvn::xsession;
using kvn::test::TempDir;

namespace {

// The first station of the first category ("Sunny Hits FM", reached by taps):
// MP3 with an Icecast status page, its title changing every 20 s.
constexpr int kStation = 101;
constexpr int kSwipeSeconds = 10;
constexpr int kSwipesEachWay = 4;        // forward through the category, then back
constexpr double kStartSeconds = 120;    // window shown and playing, generous on a loaded machine

// One program under its own Xvfb with a fresh home folder. The station is
// reached by taps, not by the settings file's start option: that option
// finds only stations known at launch (favourites, user stations), and a
// user station has no logo and no catalogue neighbours to swipe to.
class SoakRun {
public:
    SoakRun(const std::string& binary, const std::string& wrap) {
        if (display_.name().empty()) return;
        // A wrapper (heaptrack) writes its data after the program ends: a minute for that.
        launch_ = std::make_unique<ProgramLaunch>(dir_.path(), display_.name(), binary, std::vector<std::string>{},
                                                  wrap, 60);
    }

    // Waits for the window and the pause button (playing); "" when there.
    std::string start() {
        if (!launch_ || launch_->pid() <= 0) return "cannot start (no display or no shell)";
        x_ = std::make_unique<XClient>(display_.name());
        if (!x_->ok()) return "cannot open the display";
        const auto end = Clock::now() + std::chrono::duration<double>(kStartSeconds);
        if (!(window_ = waitForProgramWindow(*x_, end))) return "no window; log:\n" + launch_->log();
        pid_ = x_->pidOf(window_);
        // From here on reads and input follow the program's window by its pid.
        win_ = std::make_unique<ProgramWindow>(*x_, pid_);
        if (playTheFirstStation(*win_, end)) return "";
        const std::string shot = "/tmp/app_soak_bench-" + std::to_string(getpid()) + ".ppm";
        win_->saveSnapshot(shot);
        return "the station does not play (" + win_->describe() + " is in " + shot + "); log:\n" + launch_->log();
    }

    // A finger's swipe across the station window: to the next station
    // (forward) or the previous one.
    void swipe(bool forward) {
        if (forward)
            win_->drag(270, 190, 50, 190);
        else
            win_->drag(50, 190, 270, 190);
    }

    pid_t pid() const { return pid_; }

private:
    VirtualDisplay display_;
    TempDir dir_;
    pid_t pid_ = 0;
    std::unique_ptr<XClient> x_;
    WindowId window_ = 0;   // the first one found, for the pid it names
    std::unique_ptr<ProgramWindow> win_;
    std::unique_ptr<ProgramLaunch> launch_;   // the last: the program ends first
};

int usage() {
    std::fprintf(stderr, "usage: app_soak_bench [minutes] [--swipe] [--no-mpv] [--wrap \"CMD ARGS\"] [BINARY...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int minutes = 10;
    bool swipes = false, useMpv = true, inside = false;
    std::string wrap;
    std::vector<std::string> binaries;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--swipe") swipes = true;
        else if (a == "--no-mpv") useMpv = false;
        else if (a == "--in-namespace") inside = true;
        else if (a == "--wrap" && i + 1 < argc) wrap = argv[++i];
        else if (!a.empty() && a[0] == '-') return usage();
        else if (binaries.empty() && a.find_first_not_of("0123456789") == std::string::npos) minutes = std::atoi(a.c_str());
        else binaries.push_back(fs::absolute(a).string());
    }
    if (minutes < 1) return usage();
    if (binaries.empty()) binaries.push_back((buildDir() / "app" / "kalvetrin").string());
    for (const auto& b : binaries)
        if (access(b.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "app_soak_bench: %s is not an executable\n", b.c_str());
            return 2;
        }
    if (!commandWorks("command -v Xvfb")) {
        std::fprintf(stderr, "app_soak_bench: Xvfb is needed\n");
        return 2;
    }

    // As root: the run in a network namespace of its own, loopback up.
    if (auto status = ownNetwork(argc, argv, inside, "app_soak_bench")) return *status;
    prepareXlib();

    // The demo catalogue; its media are made once and kept with the build.
    DemoCatalogue demo;
    if (!demo.started("app_soak_bench")) return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(demo.streamsPort()) + "/live/" + std::to_string(kStation) + ".mp3";

    std::vector<std::unique_ptr<SoakRun>> runs;
    for (const auto& b : binaries) runs.push_back(std::make_unique<SoakRun>(b, wrap));
    for (size_t i = 0; i < runs.size(); ++i)
        if (std::string why = runs[i]->start(); !why.empty()) {
            std::fprintf(stderr, "app_soak_bench: %s: %s\n", binaries[i].c_str(), why.c_str());
            return 1;
        }
    pid_t mpv = -1;
    if (useMpv && commandWorks("command -v mpv"))
        mpv = spawn({"mpv", "--no-video", "--ao=null", "--really-quiet", "--no-config", url}, -1, true);

    std::printf("soak: station %d (%s), %d min, %s\n", kStation, url.c_str(), minutes,
                swipes ? "a swipe every 10 s" : "no swipes");
    for (size_t i = 0; i < binaries.size(); ++i) std::printf("  %c = %s\n", char('A' + i), binaries[i].c_str());
    std::printf("%6s", "minute");
    for (size_t i = 0; i < runs.size(); ++i) std::printf("  %c RSS MB", char('A' + i));
    if (mpv > 0) std::printf("  mpv RSS MB");
    std::printf("\n");
    auto row = [&](const std::string& label) {
        std::printf("%6s", label.c_str());
        for (auto& r : runs) std::printf("  %8.1f", processResidentMB(r->pid()));
        if (mpv > 0) std::printf("  %10.1f", processResidentMB(mpv));
        std::printf("\n");
        std::fflush(stdout);
    };
    row("0");

    std::vector<double> cpu0;
    for (auto& r : runs) cpu0.push_back(processCpuSeconds(r->pid()));
    const double mpvCpu0 = mpv > 0 ? processCpuSeconds(mpv) : 0;
    const auto begin = Clock::now();
    int swipe = 0;
    for (int minute = 1; minute <= minutes; ++minute) {
        const auto mark = begin + std::chrono::minutes(minute);
        while (Clock::now() < mark) {
            const auto next = std::min(mark, Clock::now() + std::chrono::seconds(kSwipeSeconds));
            std::this_thread::sleep_until(next);
            if (swipes && next != mark) {
                const bool forward = (swipe / kSwipesEachWay) % 2 == 0;
                for (auto& r : runs) r->swipe(forward);
                ++swipe;
            }
        }
        row(std::to_string(minute));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("CPU over the run (user+system s, %% of one core):");
    for (size_t i = 0; i < runs.size(); ++i) {
        const double c = processCpuSeconds(runs[i]->pid()) - cpu0[i];
        std::printf("  %c %.1f s %.1f%%", char('A' + i), c, 100 * c / seconds);
    }
    if (mpv > 0) {
        const double c = processCpuSeconds(mpv) - mpvCpu0;
        std::printf("  mpv %.1f s %.1f%%", c, 100 * c / seconds);
        kill(mpv, SIGTERM);
        waitpid(mpv, nullptr, 0);
    }
    std::printf("\n");
    return 0;
}
