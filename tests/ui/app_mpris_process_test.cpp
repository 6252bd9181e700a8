// The desktop's media controls reach the built program while its window is
// minimised, as on a user's desktop: under Xvfb with a real window manager
// (openbox, which minimises and restores the window at xdotool's request),
// a session bus of the test's own (dbus-daemon) and playerctl as the
// desktop's controls: with two user stations over the demo catalogue (the
// run is started as support/StationRun.h says) and the first one playing,
// and on a first run offline with a recording playing. The sound is heard
// from outside through SDL's disk audio driver, which writes what the device
// plays to a file at the device's pace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WindowManager.h"
#include "XSession.h"
#include "support/SessionBus.h"
#include "support/TempDir.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/ui/support/ProgramOnScreen.h"
#include "tests/ui/support/StationRun.h"

namespace fs = std::filesystem;

namespace {

using namespace kvn::test::onscreen;
using kvn::test::runCommand;

// The stations' track ids, quoted as playerctl writes object paths.
constexpr const char* kFirstStation = "'/org/kalvetrin/station/1700000001'";
constexpr const char* kSecondStation = "'/org/kalvetrin/station/1700000002'";

// The listening screen's volume slider: its track runs from x 37.5 (no
// sound) to x 288.5 (full) through y 456, blue up to the thumb and grey after.
constexpr double kSliderLeft = 37.5, kSliderRight = 288.5;
constexpr int kSliderY = 456;
inline Spot sliderAt(double volume) {
    return {int(std::lround(kSliderLeft + volume * (kSliderRight - kSliderLeft))), kSliderY};
}

// With the script's own arguments first.
std::vector<std::string> runArguments(std::vector<std::string> first, const std::string& bus, const fs::path& audio) {
    for (std::string s : {"DBUS_SESSION_BUS_ADDRESS=" + bus, std::string("SDL_AUDIODRIVER=disk"),
                          "SDL_DISKAUDIOFILE=" + audio.string()})
        first.push_back(s);
    return first;
}

// The run, driven through the desktop's controls. first: the script's own
// arguments (the station script's second station by default).
class ControlledRun : public StationRun {
public:
    ControlledRun(const std::string& display, const fs::path& cache, const fs::path& script, const std::string& bus,
                  const fs::path& audio, const std::vector<std::string>& first = {"--second-station"})
        : StationRun(display, cache, script, Engine::Stream, runArguments(first, bus, audio)),
          display_(display),
          audio_(audio) {}

    // "" once the first station plays on the screen, else what went wrong.
    std::string playing() {
        if (proc_.pid() <= 0) return "cannot start unshare";
        if (!x_.ok()) return "cannot open the display";
        if (!findWindow()) return "no window";
        if (!waitFor([&] { return showsThePlayingStation([&](Spot s) { return win_.pixel(s.x, s.y); }); }))
            return "the first station does not play";
        return "";
    }

    bool minimise() { return xdotool("windowminimize"); }
    bool restore() { return xdotool("windowactivate"); }

    // The slider shows about this volume: blue a little below it, grey a
    // little above (the thumb covers 0.05 either side).
    bool sliderShows(double volume) {
        return is(sliderAt(volume - 0.1), isBlue) && !is(sliderAt(volume + 0.1), isBlue);
    }
    // A click on the slider where the volume lies, as a user sets it.
    bool setVolumeOnTheSlider(double volume) {
        return tapUntil(sliderAt(volume), [&] { return sliderShows(volume); });
    }
    bool waitUntilTheSliderShows(double volume) {
        return waitFor([&] { return sliderShows(volume); });
    }
    // playerctl's volume, waited for until it is near the given one.
    bool volumeNear(double volume) {
        const bool got = waitFor([&] {
            const std::string v = quietly("-p kalvetrin volume");
            return !v.empty() && std::abs(std::atof(v.c_str()) - volume) < 0.01;
        });
        playerctl("-p kalvetrin volume");
        return got;
    }
    bool snapshot(const fs::path& path) { return win_.saveSnapshot(path.string()); }

    // playerctl's answer, kept in the transcript.
    std::string playerctl(const std::string& args) {
        const std::string command = "playerctl " + args;
        std::string out = runCommand(command + " 2>&1").out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        transcript_ += "$ " + command + "\n" + (out.empty() ? "" : out + "\n");
        return out;
    }
    bool listed() { return onTheList(playerctl("-l")); }
    // Waits until playerctl answers so; the transcript keeps the last answer.
    bool answers(const std::string& args, const std::string& expected) {
        const bool got = waitFor([&] { return quietly(args) == expected; });
        playerctl(args);
        return got;
    }
    bool waitListed(bool shown) {
        const bool got = waitFor([&] { return onTheList(quietly("-l")) == shown; });
        listed();
        return got;
    }

    // The sound: bytes the device has written so far.
    uintmax_t heard() {
        std::error_code ec;
        const uintmax_t n = fs::file_size(audio_, ec);
        return ec ? 0 : n;
    }
    // True once at least a second of sound more than at `from` was written
    // and it is not silence.
    bool soundGoesOnFrom(uintmax_t from) {
        constexpr uintmax_t kSecond = 44100 * 2 * 2;
        return waitFor([&] { return heard() >= from + kSecond; }) && loud(from, from + kSecond);
    }
    // True once a whole second written after this call is silence, or
    // nothing was written for two seconds on end: a paused device may go on
    // writing silence (SDL's disk driver does), and the first second may
    // still hold the end of the sound.
    bool soundGoesQuiet() {
        constexpr uintmax_t kSecond = 44100 * 2 * 2;
        uintmax_t from = heard();
        uintmax_t last = from;
        auto since = std::chrono::steady_clock::now();
        return waitFor([&] {
            const uintmax_t now = heard();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
            if (std::chrono::steady_clock::now() - since > std::chrono::seconds(2)) return true;
            if (now < from + kSecond) return false;
            if (!loud(from, from + kSecond)) return true;
            from += kSecond;
            return false;
        });
    }
    // True once nothing was written for two seconds on end.
    bool soundStops() {
        uintmax_t last = heard();
        auto since = std::chrono::steady_clock::now();
        return waitFor([&] {
            const uintmax_t now = heard();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since > std::chrono::seconds(2);
        });
    }

    void terminate() { quit(Way::Terminated); }
    std::string end() { return waitForTheEnd(); }
    const std::string& transcript() const { return transcript_; }
    // A line of another client's, kept in the transcript.
    void note(const std::string& line) { transcript_ += "# " + line + "\n"; }

protected:
    bool findWindow() { return waitFor([&] { return (window_ = win_.current()) != 0; }); }

private:
    std::string quietly(const std::string& args) {
        std::string out = runCommand("playerctl " + args + " 2>&1").out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    static bool onTheList(const std::string& players) {
        return ("\n" + players + "\n").find("\nkalvetrin\n") != std::string::npos;
    }
    bool xdotool(const char* what) {
        return runCommand("DISPLAY=" + display_ + " xdotool " + what + " " + std::to_string(window_)).ok;
    }
    // Signed 16-bit samples in [from, to): any far from zero.
    bool loud(uintmax_t from, uintmax_t to) {
        std::ifstream f(audio_, std::ios::binary);
        f.seekg(std::streamoff(from));
        std::vector<char> bytes(size_t(to - from));
        f.read(bytes.data(), std::streamsize(bytes.size()));
        for (size_t i = 0; i + 1 < size_t(f.gcount()); i += 2) {
            const int16_t s = int16_t(uint16_t(uint8_t(bytes[i])) | uint16_t(uint8_t(bytes[i + 1])) << 8);
            if (s > 2000 || s < -2000) return true;
        }
        return false;
    }

    std::string display_;
    fs::path audio_;
    kvn::xsession::WindowId window_ = 0;
    std::string transcript_;
};

// The recording a new user has, and its track id as playerctl writes it:
// the file name's bytes in lowercase hex.
constexpr const char* kRecordingFile = "16.12.2026 09:00 - Tone FM.mp3";
constexpr const char* kRecordingTrack =
    "'/org/kalvetrin/recording/31362e31322e323032362030393a3030202d20546f6e6520464d2e6d7033'";

// A new user's first run: no catalogue server (nothing listens in the run's
// network namespace, so the launch shows the connection-error alert) and one
// recording in Documents. Arguments as the station script's, then the
// recording's file, then NAME=VALUE settings for the program.
const std::string kRecordingRunScript = std::string(R"SH(set -u
W="$1"; SRC="$2"; CACHE="$3"; KIND="$4"; APP="$5"; DISP="$6"; REC="$7"
shift 7
ip link set lo up || exit 97
DOCS="$W/data/kalvetrin/Documents"
mkdir -p "$DOCS"
cp "$REC" "$DOCS/)SH") + kRecordingFile + "\" || exit 96" + kExecProgramScript;

// The recording's points on the screen, and what the default skin shows.
constexpr Spot kAlertRecordingsButton{228, 270};   // button 1 of the connection-error alert
constexpr Spot kRecordingRow{100, 85};             // the first row of the full-screen list
constexpr Spot kRowBelowHeader{8, 100};            // that row's grey, left of its name
constexpr Spot kPlayTriangle{160, 418};            // white inside the play button, dark between the pause bars
inline bool isRowGrey(const Rgb& p) {
    return p.r > 0x38 && p.r < 0x60 && std::abs(p.r - p.g) < 8 && std::abs(p.r - p.b) < 8;
}

// A headset bridge on a bus connection of its own: one button, which reads
// PlaybackStatus and sends Pause while Playing, else Play.
class Headset {
public:
    Headset() { sd_bus_open_user(&bus_); }
    ~Headset() { sd_bus_flush_close_unref(bus_); }
    bool ok() const { return bus_ != nullptr; }
    std::string status() {
        char* v = nullptr;
        if (sd_bus_get_property_string(bus_, kBusName, kObject, kPlayerIface, "PlaybackStatus", nullptr, &v) < 0)
            return "";
        std::string s = v;
        free(v);
        return s;
    }
    std::string canPause() {
        int b = 0;
        if (sd_bus_get_property_trivial(bus_, kBusName, kObject, kPlayerIface, "CanPause", nullptr, 'b', &b) < 0)
            return "?";
        return b ? "true" : "false";
    }
    // The button: what it read, then the method it sent ("" when a call failed).
    std::string press(std::string& read) {
        read = status();
        const char* method = read == "Playing" ? "Pause" : "Play";
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus_, kBusName, kObject, kPlayerIface, method, nullptr, &reply, "");
        sd_bus_message_unref(reply);
        return r >= 0 && !read.empty() ? method : "";
    }

private:
    static constexpr const char* kBusName = "org.mpris.MediaPlayer2.kalvetrin";
    static constexpr const char* kObject = "/org/mpris/MediaPlayer2";
    static constexpr const char* kPlayerIface = "org.mpris.MediaPlayer2.Player";
    sd_bus* bus_ = nullptr;
};

// The offline run: the alert's "Recordings", then the recording tapped.
class RecordingRun : public ControlledRun {
public:
    RecordingRun(const std::string& display, const fs::path& script, const std::string& bus, const fs::path& audio,
                 const fs::path& recording)
        : ControlledRun(display, demoCache(), script, bus, audio, {recording.string()}) {}

    // "" once the recording plays on the screen, else what went wrong.
    std::string playing() {
        if (proc_.pid() <= 0) return "cannot start unshare";
        if (!x_.ok()) return "cannot open the display";
        if (!findWindow()) return "no window";
        if (!tapUntil(kAlertRecordingsButton, [&] { return is(kRowBelowHeader, isRowGrey); }))
            return "the alert's Recordings did not show the recordings";
        if (!tapUntil(kRecordingRow, [&] { return showsPause(); })) return "the recording does not play";
        return "";
    }
    bool showsPause() { return is(kPauseBar, isWhite) && !is(kPlayTriangle, isWhite); }
    bool waitUntilItShowsPause() { return waitFor([&] { return showsPause(); }); }

    // The headset's button, kept in the transcript.
    std::string headsetPress() {
        std::string read;
        const std::string sent = headset_.press(read);
        note("headset: PlaybackStatus " + read + ", sends " + (sent.empty() ? std::string("nothing") : sent));
        return sent;
    }
    std::string headsetCanPause() {
        const std::string can = headset_.canPause();
        note("headset: CanPause " + can);
        return can;
    }
    bool headsetOk() const { return headset_.ok(); }

private:
    Headset headset_;
};

// What both runs need around the program: root for its network namespace,
// the desktop's tools, a session bus of the test's own (playerctl, started
// from here, finds it), a display and openbox managing it.
class DesktopMediaControls : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0 || !commandWorks("unshare -n true")) GTEST_SKIP() << "needs root for a network namespace";
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "playerctl", "dbus-daemon", "ffmpeg"})
            if (!commandWorks(std::string("command -v ") + tool))
                GTEST_SKIP() << tool << " missing (scripts/install-deps.sh --tests)";
        ASSERT_TRUE(fs::exists(buildDir() / "app" / "kalvetrin"));
        kvn::xsession::prepareXlib();
        bus = std::make_unique<kvn::test::SessionBus>();
        ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
        display = std::make_unique<kvn::xsession::VirtualDisplay>();
        ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
        x = std::make_unique<kvn::xsession::XClient>(display->name());
        ASSERT_TRUE(x->ok());
        fs::create_directories(scratch.file("wm"));
        wm = std::make_unique<kvn::xsession::WindowManager>(display->name(), *x, scratch.file("wm"));
        ASSERT_TRUE(wm->ok()) << "openbox does not manage the display";
    }
    // Ended in the reverse order of their making.
    void TearDown() override {
        wm.reset();
        x.reset();
        display.reset();
        bus.reset();
    }

    kvn::test::TempDir scratch;
    std::unique_ptr<kvn::test::SessionBus> bus;
    std::unique_ptr<kvn::xsession::VirtualDisplay> display;
    std::unique_ptr<kvn::xsession::XClient> x;
    std::unique_ptr<kvn::xsession::WindowManager> wm;
};

TEST_F(DesktopMediaControls, PlayPauseStopSwitchTheStationAndSetTheVolumeWhileTheWindowIsMinimised) {
    const fs::path script = scratch.write("run.sh", kStationRunScript);

    ControlledRun run(display->name(), demoCache(), script, bus->address(), scratch.file("audio.raw"));
    const std::string why = run.playing();
    ASSERT_EQ("", why) << run.log();
    // In the foreground the program is not on the bus.
    EXPECT_FALSE(run.listed()) << run.transcript();
    ASSERT_TRUE(run.soundGoesOnFrom(run.heard())) << "no sound before the test began";

    ASSERT_TRUE(run.minimise());
    ASSERT_TRUE(run.waitListed(true)) << run.transcript() << run.log();
    EXPECT_EQ("Playing", run.playerctl("-p kalvetrin status"));
    EXPECT_EQ(kFirstStation, run.playerctl("-p kalvetrin metadata mpris:trackid"));

    // Pause: the sound stops.
    run.playerctl("-p kalvetrin play-pause");
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Paused")) << run.transcript();
    EXPECT_TRUE(run.soundStops()) << "the sound goes on while paused";
    // Play again: the sound comes back.
    const uintmax_t paused = run.heard();
    run.playerctl("-p kalvetrin play-pause");
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Playing")) << run.transcript();
    EXPECT_TRUE(run.soundGoesOnFrom(paused)) << "no sound after resuming";

    // Next plays the second station, previous the first again.
    run.playerctl("-p kalvetrin next");
    EXPECT_TRUE(run.answers("-p kalvetrin metadata mpris:trackid", kSecondStation)) << run.transcript();
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Playing")) << run.transcript();
    EXPECT_TRUE(run.soundGoesOnFrom(run.heard())) << "no sound from the second station";
    run.playerctl("-p kalvetrin previous");
    EXPECT_TRUE(run.answers("-p kalvetrin metadata mpris:trackid", kFirstStation)) << run.transcript();
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Playing")) << run.transcript();

    // Pause, Play and Stop ask for a state: asked twice, the second changes
    // nothing. Stop pauses, the screen's one way to stop.
    run.playerctl("-p kalvetrin pause");
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Paused")) << run.transcript();
    EXPECT_TRUE(run.soundStops()) << "the sound goes on after pause";
    run.playerctl("-p kalvetrin pause");
    EXPECT_TRUE(run.soundStops()) << "a second pause played again";
    EXPECT_EQ("Paused", run.playerctl("-p kalvetrin status"));
    const uintmax_t quiet = run.heard();
    run.playerctl("-p kalvetrin play");
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Playing")) << run.transcript();
    EXPECT_TRUE(run.soundGoesOnFrom(quiet)) << "no sound after play";
    run.playerctl("-p kalvetrin play");
    EXPECT_TRUE(run.soundGoesOnFrom(run.heard())) << "a second play paused";
    EXPECT_EQ("Playing", run.playerctl("-p kalvetrin status"));
    run.playerctl("-p kalvetrin stop");
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Paused")) << run.transcript();
    EXPECT_TRUE(run.soundStops()) << "the sound goes on after stop";

    // Restored: off the bus again.
    ASSERT_TRUE(run.restore());
    EXPECT_TRUE(run.waitListed(false)) << run.transcript();

    // The volume, both ways: the user's slider shows on the desktop, and the
    // desktop's volume moves the slider.
    EXPECT_TRUE(run.setVolumeOnTheSlider(0.3)) << "the slider does not show 0.3";
    ASSERT_TRUE(run.minimise());
    ASSERT_TRUE(run.waitListed(true)) << run.transcript();
    EXPECT_TRUE(run.volumeNear(0.3)) << run.transcript();
    run.playerctl("-p kalvetrin volume 0.6");
    EXPECT_TRUE(run.answers("-p kalvetrin volume", "0.600000")) << run.transcript();
    ASSERT_TRUE(run.restore());
    EXPECT_TRUE(run.waitListed(false)) << run.transcript();
    EXPECT_TRUE(run.waitUntilTheSliderShows(0.6)) << "the slider does not follow the desktop's volume";
    fs::create_directories(buildDir() / "screenshots");
    run.snapshot(buildDir() / "screenshots" / "desktop-volume-0.6.ppm");

    run.terminate();
    EXPECT_EQ("", run.end()) << run.log();
    std::printf("playerctl against the program:\n%s", run.transcript().c_str());
}

// A new user's first run: no catalogue, one recording, "Recordings" on the
// launch alert and the recording tapped. Minimised, the desktop sees it
// play, and its Pause, Play and Stop and a headset's button act on it.
TEST_F(DesktopMediaControls, PlayPauseAndStopReachARecordingPlayedOfflineWhileTheWindowIsMinimised) {
    const fs::path script = scratch.write("run.sh", kRecordingRunScript);
    // Long enough to play through every check.
    const std::string recording = kvn::test::makeTone(scratch.path(), "tone.mp3", 440, 240, "mp3");
    ASSERT_FALSE(recording.empty()) << "ffmpeg made no recording";

    RecordingRun run(display->name(), script, bus->address(), scratch.file("audio.raw"), recording);
    ASSERT_TRUE(run.headsetOk());
    const std::string why = run.playing();
    ASSERT_EQ("", why) << run.log();
    ASSERT_TRUE(run.soundGoesOnFrom(run.heard())) << "no sound before the test began";

    ASSERT_TRUE(run.minimise());
    ASSERT_TRUE(run.waitListed(true)) << run.transcript() << run.log();
    EXPECT_EQ("Playing", run.playerctl("-p kalvetrin status"));
    EXPECT_EQ("true", run.headsetCanPause());
    EXPECT_EQ(kRecordingTrack, run.playerctl("-p kalvetrin metadata mpris:trackid"));

    run.playerctl("-p kalvetrin pause");
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Paused")) << run.transcript();
    EXPECT_TRUE(run.soundGoesQuiet()) << "the recording goes on after pause";
    const uintmax_t paused = run.heard();
    run.playerctl("-p kalvetrin play");
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Playing")) << run.transcript();
    EXPECT_TRUE(run.soundGoesOnFrom(paused)) << "no sound after play";
    run.playerctl("-p kalvetrin stop");
    EXPECT_TRUE(run.answers("-p kalvetrin status", "Paused")) << run.transcript();
    EXPECT_TRUE(run.soundGoesQuiet()) << "the recording goes on after stop";

    // The headset: Play while paused, Pause while playing, Play again.
    for (const char* sends : {"Play", "Pause", "Play"}) {
        SCOPED_TRACE(sends);
        const uintmax_t before = run.heard();
        EXPECT_EQ(sends, run.headsetPress()) << run.transcript();
        const bool plays = std::string(sends) == "Play";
        EXPECT_TRUE(run.answers("-p kalvetrin status", plays ? "Playing" : "Paused")) << run.transcript();
        if (plays) {
            EXPECT_TRUE(run.soundGoesOnFrom(before)) << "no sound after the headset's Play";
        } else {
            EXPECT_TRUE(run.soundGoesQuiet()) << "the recording goes on after the headset's Pause";
        }
    }

    // Restored: off the bus, the screen still playing the recording.
    ASSERT_TRUE(run.restore());
    EXPECT_TRUE(run.waitListed(false)) << run.transcript();
    EXPECT_TRUE(run.waitUntilItShowsPause()) << "the screen does not show the pause button";
    fs::create_directories(buildDir() / "screenshots");
    run.snapshot(buildDir() / "screenshots" / "desktop-recording-restored.ppm");

    run.terminate();
    EXPECT_EQ("", run.end()) << run.log();
    std::printf("playerctl against the program playing a recording:\n%s", run.transcript().c_str());
    std::ofstream(buildDir() / "tests" / "ui" / "mpris-recording-transcript.txt") << run.transcript();
}

}  // namespace
