#pragma once
// What the tests that start the built program under Xvfb share: where the
// program is, the points of its 320x480 screen they read and tap (the
// window shows it at scale 1 on their displays), and what the default skin
// shows there.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "XSession.h"

namespace kvn::test::onscreen {

// The build folder: the test executables live in <build>/tests/ui.
inline std::filesystem::path buildDir() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
}

// The demo catalogue's media, made by the first run that needs them and
// kept with the build for every later one.
inline std::filesystem::path demoCache() { return buildDir() / "tests" / "ui" / "quit-demo-cache"; }

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool commandWorks(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Pieces of the shell scripts these tests run the program by (under
// `unshare`, with W the run's folder, SRC the source tree, CACHE the demo's
// media, APP the program and DISP the display set by the script first).
// Each begins with a line break, so it may follow a script's last line.
//
// The demo catalogue, started and waited for until it has written
// $W/ready.json (exit 98 when it does not come); it ends by itself once the
// script's process, which becomes the program, has gone.
inline constexpr const char* kStartDemoCatalogueScript = R"SH(
python3 "$SRC/tools/demo-catalogue/demo_catalogue.py" --cache "$CACHE" --ready-file "$W/ready.json" \
  --watch-pid $$ >"$W/demo.log" 2>&1 </dev/null &
for _ in $(seq 1 2400); do [ -s "$W/ready.json" ] && break; sleep 0.025; done
[ -s "$W/ready.json" ] || exit 98)SH";
// The last lines: the program in place of the shell (so the test's child is
// the program, and its status is the program's), in a clean environment with
// its home and XDG folders under $W, on $DISP, with SDL's dummy audio and
// then the script's remaining arguments, NAME=VALUE settings, which win over
// those; its output in $W/app.log.
inline constexpr const char* kExecProgramScript = R"SH(
mkdir -p "$W/home"
exec env -i PATH=/usr/bin:/bin HOME="$W/home" XDG_DATA_HOME="$W/data" XDG_CONFIG_HOME="$W/config" \
  XDG_CACHE_HOME="$W/cache" DISPLAY="$DISP" SDL_AUDIODRIVER=dummy "$@" "$APP" >"$W/app.log" 2>&1 </dev/null
)SH";

struct Spot {
    int x, y;
};
constexpr Spot kSettingsTabIcon{282, 440};    // grey in the tab bar, blue when selected
constexpr Spot kSettingsTab{280, 455};
constexpr Spot kWebManagementRow{160, 248};

using xsession::Rgb;
inline bool isRed(const Rgb& p) { return p.r > 200 && p.g < 130 && p.b < 130; }
inline bool isBlue(const Rgb& p) { return p.b > 170 && p.b > p.r + 60; }
inline bool isWhite(const Rgb& p) { return p.r > 230 && p.g > 230 && p.b > 230; }
inline bool isGrey(const Rgb& p) { return p.r > 0x60 && std::abs(p.r - p.b) < 24 && std::abs(p.r - p.g) < 24; }
inline bool isDim(const Rgb& p) { return p.r < 0x38 && p.g < 0x38 && p.b < 0x38; }

// A generous bound for a step that takes about a second on a quiet machine.
constexpr double kStepSeconds = 60;

// A started program as its test follows it: whether and how it ended, and
// waits that stop early once it has. Killed with the object if still running.
class ProgramProcess {
public:
    ProgramProcess() = default;
    ~ProgramProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    void started(pid_t pid) { pid_ = pid; }
    pid_t pid() const { return pid_; }
    int status() const { return status_; }

    bool ended() {
        if (ended_) return true;
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }

    // "" for an exit with status 0, else how the program ended.
    std::string howItEnded() const {
        if (WIFSIGNALED(status_)) return std::string("killed by signal ") + strsignal(WTERMSIG(status_));
        if (WEXITSTATUS(status_) != 0) return "exit status " + std::to_string(WEXITSTATUS(status_));
        return "";
    }

    // False when the time ran out, or when the program ended and done()
    // still says no: nothing will change after the end. Once the program
    // has ended, done() is asked again, since it may have been asked just
    // before the end came (a wait for the end itself, say).
    bool waitFor(const std::function<bool()>& done, double seconds = kStepSeconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (ended()) return done();
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Taps until the screen shows the tap's effect. A tap that came while
    // the screen was still moving may have been ignored: it is repeated
    // after a wait that grows, so a slow machine is not tapped twice.
    bool tapUntil(xsession::ProgramWindow& window, Spot s, const std::function<bool()>& shown) {
        double wait = 1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStepSeconds);
        while (std::chrono::steady_clock::now() < end && !ended()) {
            window.click(s.x, s.y);
            if (waitFor(shown, wait)) return true;
            wait *= 2;
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

}  // namespace kvn::test::onscreen
