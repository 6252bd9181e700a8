#pragma once
// The built program started as the quit and start-up tests start it: under
// Xvfb, against the demo catalogue, with its last station (a user station)
// playing from the start, in a network namespace of its own (`unshare -n`):
// the program's catalogue address is fixed at 127.0.0.1:8480, and so is its
// web site's port, so runs side by side (and a demo someone left open) never
// meet. Ended as a user ends it: by SIGTERM, by SIGINT or by closing its
// window as a window manager does (WM_DELETE_WINDOW).
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "XSession.h"
#include "support/TempDir.h"
#include "tests/ui/support/ProgramOnScreen.h"

namespace kvn::test::onscreen {

// Runs under `unshare -n`: loopback up, the demo catalogue (it ends when the
// program has gone), the last station as a user station (an MP3 stream of
// the demo's, or AAC from the stream fixture for the decoding engine), then
// the program itself in place of the shell (so the test's child is the
// program and its status is the program's). Further arguments: first
// "--second-station" for a second user station after it (another of the
// demo's MP3 streams), then NAME=VALUE settings for the program's
// environment, which win over the script's own.
inline const std::string kStationRunScript = std::string(R"SH(set -u
W="$1"; SRC="$2"; CACHE="$3"; KIND="$4"; APP="$5"; DISP="$6"
shift 6
SECOND=""
if [ "${1:-}" = --second-station ]; then SECOND=1; shift; fi
ip link set lo up || exit 97)SH") + kStartDemoCatalogueScript + R"SH(
DEMO="http://127.0.0.1:$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["streams"])' "$W/ready.json")"
if [ "$KIND" = decoding ]; then
  # AAC as "audio/aac" under a name without a known extension: the decoding engine.
  mkdir -p "$W/media"
  cp "$CACHE/st_104_64.aac" "$W/media/tone.dat"
  python3 "$SRC/tests/fixtures/stream_server.py" --dir "$W/media" >"$W/streams.port" 2>/dev/null </dev/null &
  echo $! >"$W/streams.pid"
  for _ in $(seq 1 2400); do grep -q PORT "$W/streams.port" && break; sleep 0.025; done
  URL="http://127.0.0.1:$(sed -n 's/^PORT //p' "$W/streams.port")/media/tone.dat?loop=1&amp;rate=8000&amp;ctype=audio/aac"
else
  URL="$DEMO/live/101.mp3"
fi
MORE=""
if [ -n "$SECOND" ]; then
  MORE="<key>1700000002</key><dict><key>id_channel</key><string>1700000002</string><key>name</key><string>Tone FM</string>
<key>urls</key><array><dict><key>bitrate</key><string>128</string><key>url</key><string>$DEMO/live/103.mp3</string></dict></array></dict>"
fi
DOCS="$W/data/kalvetrin/Documents"
mkdir -p "$DOCS/.data"
cat >"$DOCS/userstations.plist" <<PL
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>customstations</key><dict><key>1700000001</key><dict>
<key>id_channel</key><string>1700000001</string><key>name</key><string>Loop FM</string>
<key>urls</key><array><dict><key>bitrate</key><string>128</string><key>url</key><string>$URL</string></dict></array>
</dict>$MORE</dict></dict></plist>
PL
cat >"$DOCS/.data/sets.plist" <<PL
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>start_option</key><integer>2</integer>
<key>lastStation</key><integer>1700000001</integer></dict></plist>
PL)SH" + kExecProgramScript;

enum class Way { Terminated, Interrupted, WindowClosed };
enum class Engine { Stream, Decoding };

inline const char* wayName(Way w) {
    switch (w) {
    case Way::Terminated: return "SIGTERM";
    case Way::Interrupted: return "SIGINT";
    case Way::WindowClosed: return "WindowClosed";
    }
    return "?";
}

// For GoogleTest's messages about a parameter.
inline void PrintTo(Way w, std::ostream* os) { *os << wayName(w); }

// The listening screen's points, and what the default skin shows there.
constexpr Spot kRecordsTabDot{30, 380};       // the red dot on the "Records" tab
constexpr Spot kStationWindow{206, 174};      // its amber frame, once it has opened
constexpr Spot kPauseBar{164, 412};           // the pause button's right bar: playing

inline bool isStationAmber(const Rgb& p) { return p.r > 140 && p.g > 90 && p.g < 160 && p.b < 100; }

// The first screen of these runs: the last station's listening screen,
// settled and playing. at reads a point of the window (none: unreadable).
inline bool showsThePlayingStation(const std::function<std::optional<Rgb>(Spot)>& at) {
    auto is = [&](Spot s, bool (*colour)(const Rgb&)) {
        auto p = at(s);
        return p && colour(*p);
    };
    return is(kRecordsTabDot, isRed) && is(kStationWindow, isStationAmber) && is(kPauseBar, isWhite);
}

// One run of the program, from its start to its end. A test that drives the
// program further derives from it.
class StationRun {
public:
    // more: the script's further arguments.
    StationRun(const std::string& display, const std::filesystem::path& cache, const std::filesystem::path& script,
               Engine engine, const std::vector<std::string>& more = {})
        : x_(display), win_(x_, -1) {
        std::vector<std::string> args{"unshare", "-n", "bash", script.string(), dir_.path(), KVN_SOURCE_DIR,
                                      cache.string(), engine == Engine::Decoding ? "decoding" : "stream",
                                      (buildDir() / "app" / "kalvetrin").string(), display};
        args.insert(args.end(), more.begin(), more.end());
        proc_.started(xsession::spawn(args));
        // unshare, bash and env each run the next in their place: the pid is the program's.
        win_ = xsession::ProgramWindow(x_, proc_.pid());
    }
    ~StationRun() {
        // The stream fixture has no program to watch (the demo ends by itself).
        if (pid_t streams = std::atoi(readFile(std::filesystem::path(dir_.path()) / "streams.pid").c_str()); streams > 0)
            kill(streams, SIGTERM);
    }
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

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
        return readFile(std::filesystem::path(dir_.path()) / "app.log") + "--- demo catalogue:\n" +
               readFile(std::filesystem::path(dir_.path()) / "demo.log");
    }

protected:
    bool ended() { return proc_.ended(); }
    std::string howItEnded() const { return proc_.howItEnded(); }
    bool waitFor(const std::function<bool()>& done, double seconds = kStepSeconds) { return proc_.waitFor(done, seconds); }
    bool tapUntil(Spot s, const std::function<bool()>& shown) { return proc_.tapUntil(win_, s, shown); }
    bool is(Spot s, bool (*colour)(const Rgb&)) {
        auto p = win_.pixel(s.x, s.y);
        return p && colour(*p);
    }

    kvn::test::TempDir dir_;   // the run's folder: its home, logs and the script's files
    xsession::XClient x_;
    xsession::ProgramWindow win_;
    ProgramProcess proc_;
};

}  // namespace kvn::test::onscreen
