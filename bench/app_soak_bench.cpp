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
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "XSession.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kvn::xsession;
using kvn::test::TempDir;

namespace {

std::string readWholeFile(const std::string& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool commandWorks(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

namespace {

// The first station of the first category ("Sunny Hits FM", reached by taps):
// MP3 with an Icecast status page, its title changing every 20 s.
constexpr int kStation = 101;
constexpr int kSwipeSeconds = 10;
constexpr int kSwipesEachWay = 4;        // forward through the category, then back
constexpr double kStartSeconds = 120;    // window shown and playing, generous on a loaded machine

fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

// Resident memory in MB of a process (-1 when it has gone).
double residentMB(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
    return -1;
}

// User plus system CPU seconds of a process so far (-1 when it has gone).
double cpuSeconds(pid_t pid) {
    const std::string text = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) ut = std::stoull(field);
        if (i == 15) st = std::stoull(field);
    }
    return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int jsonInt(const std::string& text, const std::string& key) {
    const auto at = text.find("\"" + key + "\"");
    if (at == std::string::npos) return -1;
    const auto colon = text.find(':', at);
    return colon == std::string::npos ? -1 : std::atoi(text.c_str() + colon + 1);
}

// One program under its own Xvfb with a fresh home folder. The station is
// reached by taps, not by the settings file's start option: that option
// finds only stations known at launch (favourites, user stations), and a
// user station has no logo and no catalogue neighbours to swipe to.
class SoakRun {
public:
    SoakRun(const std::string& binary, const std::string& wrap) {
        if (display_.name().empty()) return;
        const fs::path w = dir_.path();
        fs::create_directories(w / "data/kalvetrin/Documents");
        fs::create_directories(w / "home");
        log_ = (w / "app.log").string();
        const std::string cmd = "exec env -i PATH=/usr/bin:/bin HOME=" + shellQuoted((w / "home").string()) +
                                " XDG_DATA_HOME=" + shellQuoted((w / "data").string()) +
                                " XDG_CONFIG_HOME=" + shellQuoted((w / "config").string()) +
                                " XDG_CACHE_HOME=" + shellQuoted((w / "cache").string()) + " DISPLAY=" + display_.name() +
                                " SDL_AUDIODRIVER=dummy " + wrap + (wrap.empty() ? "" : " ") + shellQuoted(binary) + " >" +
                                shellQuoted(log_) + " 2>&1";
        launched_ = spawn({"bash", "-c", cmd});
    }
    ~SoakRun() {
        if (launched_ > 0) {
            kill(launched_, SIGTERM);
            // A wrapper (heaptrack) writes its data after the program ends.
            for (int i = 0; i < 600 && waitpid(launched_, nullptr, WNOHANG) == 0; ++i) usleep(100000);
            kill(launched_, SIGKILL);
            waitpid(launched_, nullptr, 0);
        }
    }

    // Waits for the window and the pause button (playing); "" when there.
    std::string start() {
        if (launched_ <= 0) return "cannot start (no display or no shell)";
        x_ = std::make_unique<XClient>(display_.name());
        if (!x_->ok()) return "cannot open the display";
        const auto end = Clock::now() + std::chrono::duration<double>(kStartSeconds);
        while (Clock::now() < end && !(window_ = x_->anyProgramWindow())) usleep(50000);
        if (!window_) return "no window; log:\n" + readWholeFile(log_);
        pid_ = x_->pidOf(window_);
        // From here on reads and input follow the program's window by its pid.
        win_ = std::make_unique<ProgramWindow>(*x_, pid_);
        // The station is reached as a user does: its category, then its row
        // (a catalogue station, with its logo and its category's neighbours
        // to swipe to); taps that came while the screen was still moving
        // are repeated from the category list.
        while (Clock::now() < end) {
            usleep(1500000);
            win_->click(160, 85);   // the first category, "Pop"
            usleep(2500000);
            win_->click(160, 85);   // its first station
            const auto shown = Clock::now() + std::chrono::seconds(20);
            // The pause button's right bar is white while the station plays.
            while (Clock::now() < shown) {
                auto p = win_->pixel(164, 412);
                if (p && p->r > 230 && p->g > 230 && p->b > 230) return "";
                usleep(100000);
            }
            win_->click(50, 42);    // back, and again
            usleep(1500000);
            win_->click(50, 42);
        }
        const std::string shot = "/tmp/app_soak_bench-" + std::to_string(getpid()) + ".ppm";
        win_->saveSnapshot(shot);
        return "the station does not play (" + win_->describe() + " is in " + shot + "); log:\n" + readWholeFile(log_);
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
    std::string log_;
    pid_t launched_ = -1;
    pid_t pid_ = 0;
    std::unique_ptr<XClient> x_;
    WindowId window_ = 0;   // the first one found, for the pid it names
    std::unique_ptr<ProgramWindow> win_;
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
    if (!inside && geteuid() == 0 && commandWorks("unshare -n true")) {
        std::vector<std::string> args = {"unshare", "-n", fs::canonical("/proc/self/exe").string(), "--in-namespace"};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        std::vector<char*> a;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        execvp("unshare", a.data());
        std::perror("unshare");
        return 1;
    }
    if (inside && !commandWorks("ip link set lo up")) {
        std::fprintf(stderr, "app_soak_bench: cannot bring loopback up in the namespace\n");
        return 1;
    }
    prepareXlib();

    // The demo catalogue; its media are made once and kept with the build.
    TempDir scratch;
    const std::string ready = (fs::path(scratch.path()) / "ready.json").string();
    const std::string demoLog = (fs::path(scratch.path()) / "demo.log").string();
    const pid_t demo = spawn(
        {"bash", "-c",
         "exec python3 " + shellQuoted(std::string(KVN_SOURCE_DIR) + "/tools/demo-catalogue/demo_catalogue.py") +
             " --cache " + shellQuoted((buildDir() / "bench" / "soak-demo-cache").string()) + " --ready-file " +
             shellQuoted(ready) + " --watch-pid " + std::to_string(getpid()) + " >" + shellQuoted(demoLog) + " 2>&1"});
    int streamsPort = -1;
    for (int i = 0; i < 2400 && streamsPort <= 0; ++i) {
        usleep(50000);
        streamsPort = jsonInt(readWholeFile(ready), "streams");
    }
    auto stopDemo = [&] {
        if (demo > 0) {
            kill(demo, SIGTERM);
            waitpid(demo, nullptr, 0);
        }
    };
    if (streamsPort <= 0) {
        std::fprintf(stderr, "app_soak_bench: the demo catalogue did not start:\n%s", readWholeFile(demoLog).c_str());
        stopDemo();
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(streamsPort) + "/live/" + std::to_string(kStation) + ".mp3";

    std::vector<std::unique_ptr<SoakRun>> runs;
    for (const auto& b : binaries) runs.push_back(std::make_unique<SoakRun>(b, wrap));
    for (size_t i = 0; i < runs.size(); ++i)
        if (std::string why = runs[i]->start(); !why.empty()) {
            std::fprintf(stderr, "app_soak_bench: %s: %s\n", binaries[i].c_str(), why.c_str());
            runs.clear();
            stopDemo();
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
        for (auto& r : runs) std::printf("  %8.1f", residentMB(r->pid()));
        if (mpv > 0) std::printf("  %10.1f", residentMB(mpv));
        std::printf("\n");
        std::fflush(stdout);
    };
    row("0");

    std::vector<double> cpu0;
    for (auto& r : runs) cpu0.push_back(cpuSeconds(r->pid()));
    const double mpvCpu0 = mpv > 0 ? cpuSeconds(mpv) : 0;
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
        const double c = cpuSeconds(runs[i]->pid()) - cpu0[i];
        std::printf("  %c %.1f s %.1f%%", char('A' + i), c, 100 * c / seconds);
    }
    if (mpv > 0) {
        const double c = cpuSeconds(mpv) - mpvCpu0;
        std::printf("  mpv %.1f s %.1f%%", c, 100 * c / seconds);
        kill(mpv, SIGTERM);
        waitpid(mpv, nullptr, 0);
    }
    std::printf("\n");
    runs.clear();
    stopDemo();
    return 0;
}
