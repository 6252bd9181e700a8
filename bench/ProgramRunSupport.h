#pragma once
// What the benchmarks that run the real program under Xvfb share (the soak
// and background benchmarks): the run in a network namespace of its own,
// the demo catalogue, the program started in a clean environment with a
// fresh home, and the taps that bring a catalogue station to play.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "XSession.h"
#include "support/TempDir.h"

namespace kvn::bench {

// The build folder: the benchmarks live in <build>/bench.
inline std::filesystem::path buildDir() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

// A moment on the steady clock, as now() plus seconds counted in double.
using Deadline = std::chrono::time_point<std::chrono::steady_clock, std::chrono::duration<double>>;

// Asks done() every 20 ms until it holds (true) or `seconds` have passed.
inline bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// As root, where unshare works, this program runs again under `unshare -n`
// with "--in-namespace" first among its arguments (and does not come back
// here), so the run has a network namespace of its own and needs no port of
// the machine; inside (`inside`), loopback is brought up. The status main
// ends with when that fails; none when the run goes on.
inline std::optional<int> ownNetwork(int argc, char** argv, bool inside, const char* name) {
    if (!inside && geteuid() == 0 && commandWorks("unshare -n true")) {
        std::vector<std::string> args = {"unshare", "-n", std::filesystem::canonical("/proc/self/exe").string(),
                                         "--in-namespace"};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        std::vector<char*> a;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        execvp("unshare", a.data());
        std::perror("unshare");
        return 1;
    }
    if (inside && !commandWorks("ip link set lo up")) {
        std::fprintf(stderr, "%s: cannot bring loopback up in the namespace\n", name);
        return 1;
    }
    return std::nullopt;
}

// The demo catalogue for as long as this object lives; its media are made
// once and kept with the build. It ends by itself should this process end
// first. Its ready file and its log are kept in a folder of its own.
class DemoCatalogue {
public:
    DemoCatalogue() : ready_(dir_.file("ready.json")), log_(dir_.file("demo.log")) {
        pid_ = xsession::spawn(
            {"bash", "-c",
             "exec python3 " + shellQuoted(std::string(KVN_SOURCE_DIR) + "/tools/demo-catalogue/demo_catalogue.py") +
                 " --cache " + shellQuoted((buildDir() / "bench" / "soak-demo-cache").string()) + " --ready-file " +
                 shellQuoted(ready_) + " --watch-pid " + std::to_string(getpid()) + " >" + shellQuoted(log_) +
                 " 2>&1"});
        for (int i = 0; i < 2400 && streamsPort_ <= 0; ++i) {
            usleep(50000);
            streamsPort_ = jsonInt(readWholeFile(ready_), "streams");
        }
    }
    ~DemoCatalogue() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    DemoCatalogue(const DemoCatalogue&) = delete;
    DemoCatalogue& operator=(const DemoCatalogue&) = delete;

    // The port of its streams; not above 0 when it did not start.
    int streamsPort() const { return streamsPort_; }
    // Whether it started; when not, says so on stderr with its log, after
    // the benchmark's name.
    bool started(const char* name) const {
        if (streamsPort_ > 0) return true;
        std::fprintf(stderr, "%s: the demo catalogue did not start:\n%s", name, readWholeFile(log_).c_str());
        return false;
    }

private:
    test::TempDir dir_;
    std::string ready_, log_;
    pid_t pid_ = -1;
    int streamsPort_ = -1;
};

// The program, started by a shell that runs it in its place with a clean
// environment: a fresh home and XDG folders under `folder`, the display,
// SDL's dummy audio and the further NAME=VALUE settings in env; its output
// in folder/app.log. wrap: a command line it runs under (heaptrack -o FILE),
// empty for none. Ended with this object by SIGTERM, and by SIGKILL when it
// has not ended within graceSeconds.
class ProgramLaunch {
public:
    ProgramLaunch(const std::filesystem::path& folder, const std::string& display, const std::string& binary,
                  const std::vector<std::string>& env, const std::string& wrap, double graceSeconds)
        : log_((folder / "app.log").string()), graceSeconds_(graceSeconds) {
        std::filesystem::create_directories(folder / "data/kalvetrin/Documents");
        std::filesystem::create_directories(folder / "home");
        std::string cmd = "exec env -i PATH=/usr/bin:/bin HOME=" + shellQuoted((folder / "home").string()) +
                          " XDG_DATA_HOME=" + shellQuoted((folder / "data").string()) +
                          " XDG_CONFIG_HOME=" + shellQuoted((folder / "config").string()) +
                          " XDG_CACHE_HOME=" + shellQuoted((folder / "cache").string()) + " DISPLAY=" + display;
        for (const std::string& e : env) cmd += " " + shellQuoted(e);
        cmd += " SDL_AUDIODRIVER=dummy " + wrap + (wrap.empty() ? "" : " ") + shellQuoted(binary) + " >" +
               shellQuoted(log_) + " 2>&1";
        pid_ = xsession::spawn({"bash", "-c", cmd});
    }
    ~ProgramLaunch() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < int(graceSeconds_ * 10) && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(100000);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ProgramLaunch(const ProgramLaunch&) = delete;
    ProgramLaunch& operator=(const ProgramLaunch&) = delete;

    // The shell's, -1 when it could not be started. Behind a wrap it is not
    // the program's: that is the one its window names.
    pid_t pid() const { return pid_; }
    std::string log() const { return readWholeFile(log_); }

private:
    std::string log_;
    double graceSeconds_;
    pid_t pid_ = -1;
};

// The first window a program shows on the display; 0 when none came by `end`.
inline xsession::WindowId waitForProgramWindow(xsession::XClient& x, Deadline end) {
    xsession::WindowId w = 0;
    while (std::chrono::steady_clock::now() < end && !(w = x.anyProgramWindow())) usleep(50000);
    return w;
}

// The pause button's right bar is white while the station plays.
inline bool showsPlaying(xsession::ProgramWindow& win) {
    auto p = win.pixel(164, 412);
    return p && p->r > 230 && p->g > 230 && p->b > 230;
}

// The first station of the first category ("Sunny Hits FM") reached as a
// user does, from the category list the program opens on: the category,
// then its row (a catalogue station, with its logo and its category's
// neighbours to swipe to). Taps that came while the screen was still moving
// are repeated from the category list. True once the station plays; false
// when it does not by `end`.
inline bool playTheFirstStation(xsession::ProgramWindow& win, Deadline end) {
    while (std::chrono::steady_clock::now() < end) {
        usleep(1500000);
        win.click(160, 85);   // the first category, "Pop"
        usleep(2500000);
        win.click(160, 85);   // its first station
        if (waitFor([&] { return showsPlaying(win); }, 20)) return true;
        win.click(50, 42);    // back, and again
        usleep(1500000);
        win.click(50, 42);
    }
    return false;
}

}  // namespace kvn::bench
