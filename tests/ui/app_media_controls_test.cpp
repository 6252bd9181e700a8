// What the desktop's media controls are told of the listening screen, and
// what their Play, Pause, Stop and Volume do to it: the whole application
// launched on the headless host (stations through a recording player,
// recordings as real MP3 files in Documents played to a capture sink), moved
// to the background, and the program's own media controls (the MPRIS player
// and its feed, as main() wires them) on a session bus of the test's own;
// the calls come from a second connection, as a panel applet's or a headset
// proxy's would.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/MediaControlsFeed.h"
#include "platform/foundation/RunLoop.h"
#include "platform/host/MprisPlayer.h"
#include "platform/ui/Controls.h"
#include "support/SessionBus.h"
#include "tests/ui/support/PanelFixture.h"

using namespace kvn;
using Status = host::NowPlaying::Status;

namespace {

constexpr const char* kName = "org.mpris.MediaPlayer2.kalvetrin";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

const char* statusText(Status s) {
    switch (s) {
    case Status::Playing: return "Playing";
    case Status::Paused: return "Paused";
    case Status::Stopped: break;
    }
    return "Stopped";
}

}  // namespace

// For GoogleTest's messages.
namespace kvn::host {
inline void PrintTo(NowPlaying::Status s, std::ostream* os) { *os << statusText(s); }
}  // namespace kvn::host

namespace {

// The track ids the desktop is given: a station's number, a recording's
// file name in lowercase hex, byte for byte.
std::string stationTrack(int id) { return "/org/kalvetrin/station/" + std::to_string(id); }
// "16.12.2026 09:00 - Alpha.mp3", "16.12.2026 09:01 - Bravo.mp3".
constexpr const char* kAlphaTrack = "/org/kalvetrin/recording/31362e31322e323032362030393a3030202d20416c7068612e6d7033";
constexpr const char* kBravoTrack = "/org/kalvetrin/recording/31362e31322e323032362030393a3031202d20427261766f2e6d7033";
// "16.12.2026 09:02 - Радио.mp3", "16.12.2026 09:02 - Волна.mp3" (UTF-8).
constexpr const char* kRadioTrack =
    "/org/kalvetrin/recording/31362e31322e323032362030393a3032202d20d0a0d0b0d0b4d0b8d0be2e6d7033";
constexpr const char* kVolnaTrack =
    "/org/kalvetrin/recording/31362e31322e323032362030393a3032202d20d092d0bed0bbd0bdd0b02e6d7033";

// Recordings a previous run left (their names as the recorder makes them).
const char* kShort = "16.12.2026 08:59 - Short";
const char* kAlpha = "16.12.2026 09:00 - Alpha";
const char* kBravo = "16.12.2026 09:01 - Bravo";
// Two names that differ only in letters outside ASCII, byte for byte as long.
const char* kRadio = "16.12.2026 09:02 - Радио";
const char* kVolna = "16.12.2026 09:02 - Волна";

// The desktop's side of the bus. Each call returns once the player has
// answered it: by then the player has posted what it asks of the main loop.
class Desktop {
public:
    Desktop() { sd_bus_open_user(&bus_); }
    ~Desktop() { sd_bus_flush_close_unref(bus_); }
    bool ok() const { return bus_ != nullptr; }

    bool playerOnTheBus() {
        return sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", nullptr, &reply_, "s", kName) >= 0 &&
               readBool();
    }
    bool call(const std::string& member) {
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus_, kName, kPath, kPlayer, member.c_str(), nullptr, &reply, "");
        sd_bus_message_unref(reply);
        return r >= 0;
    }
    bool setVolume(double v) {
        return sd_bus_set_property(bus_, kName, kPath, kPlayer, "Volume", nullptr, "d", v) >= 0;
    }
    std::optional<double> volume() {
        double v = 0;
        if (sd_bus_get_property_trivial(bus_, kName, kPath, kPlayer, "Volume", nullptr, 'd', &v) < 0)
            return std::nullopt;
        return v;
    }
    std::string status() {
        char* v = nullptr;
        if (sd_bus_get_property_string(bus_, kName, kPath, kPlayer, "PlaybackStatus", nullptr, &v) < 0) return "";
        std::string s = v;
        free(v);
        return s;
    }
    std::optional<bool> flag(const char* property) {
        int b = 0;
        if (sd_bus_get_property_trivial(bus_, kName, kPath, kPlayer, property, nullptr, 'b', &b) < 0)
            return std::nullopt;
        return b != 0;
    }
    std::optional<bool> canPause() { return flag("CanPause"); }
    // Position, in seconds; -1 when unreadable.
    double position() {
        int64_t us = 0;
        if (sd_bus_get_property_trivial(bus_, kName, kPath, kPlayer, "Position", nullptr, 'x', &us) < 0) return -1;
        return us / 1e6;
    }
    // CanGoNext and CanGoPrevious, in one line.
    std::string canGo() {
        auto text = [](std::optional<bool> b) { return b ? (*b ? "true" : "false") : "?"; };
        return std::string("Next=") + text(flag("CanGoNext")) + " Previous=" + text(flag("CanGoPrevious"));
    }
    // Metadata's mpris:trackid; "" when there is none, "?" when unreadable.
    std::string trackId() {
        sd_bus_message* m = nullptr;
        if (sd_bus_get_property(bus_, kName, kPath, kPlayer, "Metadata", nullptr, &m, "a{sv}") < 0) return "?";
        std::string id;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                const char* path = nullptr;
                sd_bus_message_read(m, "s", &key);
                if (key && std::string(key) == "mpris:trackid" && sd_bus_message_read(m, "v", "o", &path) >= 0 && path)
                    id = path;
                else
                    sd_bus_message_skip(m, "v");
                sd_bus_message_exit_container(m);
            }
        }
        sd_bus_message_unref(m);
        return id;
    }
    // What the desktop reads, in one line.
    std::string reported() {
        const auto can = canPause();
        return status() + " CanPause=" + (can ? (*can ? "true" : "false") : "?") + " track=" + trackId();
    }

private:
    bool readBool() {
        int b = 0;
        sd_bus_message_read(reply_, "b", &b);
        reply_ = sd_bus_message_unref(reply_);
        return b != 0;
    }
    sd_bus* bus_ = nullptr;
    sd_bus_message* reply_ = nullptr;
};

std::string expected(Status s, const std::string& track) {
    return std::string(statusText(s)) + " CanPause=" + (s == Status::Stopped ? "false" : "true") + " track=" + track;
}

class MediaControls : public test::PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        if (!test::runCommand("command -v dbus-daemon").ok)
            GTEST_SKIP() << "dbus-daemon missing (scripts/install-deps.sh --tests)";
        bus.emplace();
        ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
        int freq = 440;
        for (const auto& [name, seconds] : recordings) putRecording(name, seconds, freq += 110);
        if (!recordings.empty()) capture = std::make_unique<test::CaptureScope>(1.0);
        if (offline) {
            // No categories: the launch alert, and its "Recordings".
            ASSERT_NO_FATAL_FAILURE(launchOffline());
            ASSERT_EQ(ListenScreenModeRecords, screen()->mode());
        } else {
            startServer(script());
            launch();
        }
    }
    void TearDown() override {
        feed.reset();
        player.reset();
        desktop.reset();
        PanelFixture::TearDown();
        bus.reset();
    }

    // As main() has them, with the application in the background: the
    // player on the bus under its name.
    void offerControls() {
        player.emplace("kalvetrin", "Kalvetrin");
        feed.emplace(*player);
        desktop.emplace();
        ASSERT_TRUE(desktop->ok());
        ui::Application::shared().enterBackground();
        ASSERT_TRUE(waitFor([&] { return desktop->playerOnTheBus(); }));
    }

    // Runs what the main loop has been given so far, requests included.
    void handled() {
        bool done = false;
        RunLoop::main().post([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }

    // The screen's play and pause toggles, as the player saw them.
    long toggles() const {
        return std::count_if(log.begin(), log.end(), [](const std::string& e) { return e == "pause" || e == "resume"; });
    }

    // Brings the screen to a state with its own button; something must be in.
    void bringTo(Status s) {
        if (listeningStatus() != s) screen()->pausePlayAction();
        ASSERT_EQ(s, listeningStatus());
    }

    // Each state-asking method toggles only when it changes the state; the
    // toggle stays as it is. The desktop is told the state that results.
    // load: puts in something to play (Stopped rows come first, before it).
    void requestRows(const std::function<void()>& load, const std::function<bool()>& sounds) {
        struct Row {
            Status before;
            const char* method;
            bool toggles;
            Status after;
        };
        const Row rows[] = {
            {Status::Stopped, "Play", false, Status::Stopped},
            {Status::Stopped, "Pause", false, Status::Stopped},
            {Status::Stopped, "Stop", false, Status::Stopped},
            {Status::Playing, "Play", false, Status::Playing},
            {Status::Playing, "Pause", true, Status::Paused},
            {Status::Playing, "Stop", true, Status::Paused},
            {Status::Playing, "PlayPause", true, Status::Paused},
            {Status::Paused, "Play", true, Status::Playing},
            {Status::Paused, "Pause", false, Status::Paused},
            {Status::Paused, "Stop", false, Status::Paused},
            {Status::Paused, "PlayPause", true, Status::Playing},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(statusText(r.before)) + " " + r.method);
            if (r.before != Status::Stopped && listeningStatus() == Status::Stopped) load();
            bringTo(r.before);
            handled();
            const bool flag = screen()->isPlayingNow();
            ASSERT_TRUE(desktop->call(r.method));
            handled();
            EXPECT_EQ(r.toggles, flag != screen()->isPlayingNow());
            EXPECT_EQ(r.after, listeningStatus());
            EXPECT_EQ(r.after == Status::Playing, sounds());
            EXPECT_TRUE(waitFor([&] { return desktop->status() == statusText(r.after); })) << desktop->status();
        }
    }

    // One change of the screen, and what the desktop then reads.
    struct Step {
        const char* what;
        std::function<void()> act;
        Status status;
        std::string track;   // "" for none
    };
    // Takes the steps in turn. After each, the desktop reads what it says
    // and the screen agrees; a recording sounds exactly while Playing is
    // reported, checked in the records mode only when a station may be
    // what plays in the radio mode. Returns the track id the desktop read
    // after each step, by the step's name.
    std::map<std::string, std::string> walk(const std::vector<Step>& steps, bool recordsModeOnly) {
        std::map<std::string, std::string> read;
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            s.act();
            EXPECT_TRUE(reports(s.status, s.track));
            EXPECT_EQ(s.status, listeningStatus());
            if (!recordsModeOnly || screen()->mode() == ListenScreenModeRecords) {
                EXPECT_EQ(s.status == Status::Playing, recordPlays());
            }
            read[s.what] = desktop->trackId();
        }
        return read;
    }

    // Waits until the desktop reads this; false (and a message) otherwise.
    ::testing::AssertionResult reports(Status s, const std::string& track) {
        const std::string want = expected(s, track);
        if (waitFor([&] { return desktop->reported() == want; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the desktop reads \"" << desktop->reported() << "\", not \""
                                             << want << "\"";
    }

    // The row that shows a recording; -1 when none does.
    int rowOf(const std::string& name) const {
        for (int r = 0; r < tab().recordingsTable()->numberOfRows(0); ++r)
            if (rowName(r) == name) return r;
        return -1;
    }
    void tapRecording(const std::string& name) {
        const int row = rowOf(name);
        ASSERT_GE(row, 0) << name;
        tapRow(row);
    }
    std::string fileOf(const std::string& name) const { return paths::documents() + "/" + name + ".mp3"; }
    // Damages a listed recording's file: it no longer opens.
    void damage(const std::string& name) {
        std::ofstream(fileOf(name), std::ios::trunc) << "this was a recording once";
        ASSERT_FALSE(AudioFilePlayer::open(fileOf(name)));
    }
    bool recordPlays() const {
        auto* p = screen()->recordsPlayer();
        return p && p->isPlaying();
    }
    int selectedRow() const {
        auto sel = tab().recordingsTable()->indexPathForSelectedRow();
        return sel ? sel->row : -1;
    }

    // Set by a fixture before SetUp: recordings (name, seconds) in
    // Documents before the launch, and an offline launch.
    std::vector<std::pair<std::string, double>> recordings;
    bool offline = false;

    void openStation() {
        auto list = fillPop({{41, "Alpha"}, {42, "Beta"}});
        openAndPlay(list->stationAt(0), list, 0);
        ASSERT_EQ(Status::Playing, listeningStatus());
    }

    std::optional<test::SessionBus> bus;
    std::optional<host::MprisPlayer> player;
    std::optional<MediaControlsFeed> feed;
    std::optional<Desktop> desktop;
};

// On a station: Stopped until one is in.
TEST_F(MediaControls, PlayPauseAndStopToggleOnlyWhenTheyChangeTheState) {
    offerControls();
    requestRows([&] { openStation(); }, [&] { return screen()->isPlayingNow(); });
}

// Calls that come in a burst are all answered by the bus thread before the
// main loop acts on the first: each is decided from the screen as it is
// when its turn comes, so a second Pause finds the screen paused.
TEST_F(MediaControls, BackToBackRequestsAreDecidedOneAfterTheOther) {
    openStation();
    offerControls();
    struct Burst {
        const char* method;
        Status after;
    };
    for (const Burst& b : {Burst{"Pause", Status::Paused}, Burst{"Play", Status::Playing},
                           Burst{"Stop", Status::Paused}}) {
        SCOPED_TRACE(b.method);
        const long before = toggles();
        // No main-loop turn between the two: this thread waits in each call.
        ASSERT_TRUE(desktop->call(b.method));
        ASSERT_TRUE(desktop->call(b.method));
        handled();
        EXPECT_EQ(1, toggles() - before);
        EXPECT_EQ(b.after, listeningStatus());
    }
}

// The desktop's volume is the slider's, both ways.
TEST_F(MediaControls, VolumeIsTheSlidersBothWays) {
    openStation();
    offerControls();
    ui::Slider* slider = screen()->volumeView()->slider();
    // Written by the desktop: the program's volume and the slider follow.
    ASSERT_TRUE(desktop->setVolume(0.3));
    handled();
    EXPECT_TRUE(waitFor([&] { return std::abs(slider->value() - 0.3) < 1e-9; })) << slider->value();
    EXPECT_DOUBLE_EQ(0.3, ui::VolumeView::volume());
    EXPECT_TRUE(waitFor([&] { return desktop->volume() == 0.3; }));
    // Out of range: held to the ends.
    ASSERT_TRUE(desktop->setVolume(4.0));
    handled();
    EXPECT_TRUE(waitFor([&] { return desktop->volume() == 1.0; }));
    EXPECT_DOUBLE_EQ(1.0, ui::VolumeView::volume());

    // Moved by the user: a tap on the slider where 0.7 lies.
    const double trackWidth = slider->bounds().width() - 23;
    const ui::Point at = slider->convertPoint(ui::Point(11.5 + 0.7 * trackWidth, 12), nullptr);
    std::printf("the slider's 0.7 is at (%.1f, %.1f) on the window\n", at.x, at.y);
    host->tap(at);
    handled();
    EXPECT_NEAR(0.7, ui::VolumeView::volume(), 0.01);
    EXPECT_TRUE(waitFor([&] {
        const auto v = desktop->volume();
        return v && std::abs(*v - ui::VolumeView::volume()) < 1e-9;
    })) << desktop->volume().value_or(-1);
}

// Off the bus, the program takes no request: Play, Pause, Stop and Volume
// alike. Here they were answered while remote-control events were received
// and reach the main loop after they stopped.
TEST_F(MediaControls, NoRequestActsWhileRemoteControlEventsAreOff) {
    openStation();
    offerControls();
    ui::VolumeView::setVolume(0.5);
    handled();
    ASSERT_TRUE(desktop->call("Pause"));
    ASSERT_TRUE(desktop->setVolume(0.2));
    ui::Application::shared().endReceivingRemoteControlEvents();
    handled();
    EXPECT_EQ(Status::Playing, listeningStatus());
    EXPECT_DOUBLE_EQ(0.5, ui::VolumeView::volume());

    // Received again: both act.
    ui::Application::shared().beginReceivingRemoteControlEvents();
    ASSERT_TRUE(waitFor([&] { return desktop->playerOnTheBus(); }));
    ASSERT_TRUE(desktop->call("Pause"));
    ASSERT_TRUE(desktop->setVolume(0.2));
    handled();
    EXPECT_EQ(Status::Paused, listeningStatus());
    EXPECT_DOUBLE_EQ(0.2, ui::VolumeView::volume());
}

// Online, with a station and recordings of 30 s.
class RecordingControls : public MediaControls {
protected:
    RecordingControls() { recordings = {{kAlpha, 30}, {kBravo, 30}, {kRadio, 30}, {kVolna, 30}}; }
};

// What the desktop reads after each change of the mode, the station and the
// recording: Stopped (and nothing to pause) while nothing can sound, and the
// track of whatever does, never the station while a recording plays.
TEST_F(RecordingControls, WhatIsReportedFollowsTheModeTheStationAndTheRecording) {
    offerControls();
    const std::vector<Step> steps = {
        {"radio mode, no station", [] {}, Status::Stopped, ""},
        {"radio mode, a station plays", [&] { openStation(); }, Status::Playing, stationTrack(41)},
        {"the station paused", [&] { screen()->pausePlayAction(); }, Status::Paused, stationTrack(41)},
        {"a recording tapped", [&] { openPanel(), tapRecording(kAlpha); }, Status::Playing, kAlphaTrack},
        {"the recording paused", [&] { screen()->pausePlayAction(); }, Status::Paused, kAlphaTrack},
        {"another tapped while paused", [&] { tapRecording(kRadio); }, Status::Playing, kRadioTrack},
        {"one whose name differs only outside ASCII", [&] { tapRecording(kVolna); }, Status::Playing,
         kVolnaTrack},
        {"one that no longer opens", [&] { damage(kBravo), tapRecording(kBravo); }, Status::Stopped, ""},
        {"a good one again", [&] { tapRecording(kAlpha); }, Status::Playing, kAlphaTrack},
        // Back to the radio mode: the stream stayed paused from the records
        // mode's start, even when the button was flipped with nothing loaded.
        {"the panel closed", [&] { tab().recordsHeader()->topItem()->leftBarButtonItem()->press(), settle(0.6); },
         Status::Paused, stationTrack(41)},
        {"in the records mode again, paused", [&] { tapRecording(kAlpha), screen()->pausePlayAction(); },
         Status::Paused, kAlphaTrack},
        {"one that no longer opens, then the button flipped",
         [&] { tapRecording(kBravo), screen()->pausePlayAction(); }, Status::Stopped, ""},
        {"the panel closed after the flip",
         [&] { tab().recordsHeader()->topItem()->leftBarButtonItem()->press(), settle(0.6); }, Status::Paused,
         stationTrack(41)},
        {"the station played again", [&] { screen()->pausePlayAction(); }, Status::Playing, stationTrack(41)},
    };
    const auto read = walk(steps, true);
    // Two names one letter apart, as the program gave them.
    EXPECT_NE(read.at("another tapped while paused"), read.at("one whose name differs only outside ASCII"));
}

// Next and Previous are offered only where they change what plays: on the
// first station only Next, on the last (no further page) only Previous; in
// the records mode Previous only below the first row, and Next (which wraps)
// while any recording is listed.
TEST_F(RecordingControls, NextAndPreviousAreOfferedOnlyWhereTheyGo) {
    AppCore::instance()->setIsLastPage(true);
    offerControls();
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* offered;
        std::string track;
    };
    const Step steps[] = {
        {"no station", [] {}, "Next=false Previous=false", ""},
        {"the first station", [&] { openStation(); }, "Next=true Previous=false", stationTrack(41)},
        {"Next from the desktop: the last station", [&] { desktop->call("Next"), handled(), settle(1.5); },
         "Next=false Previous=true", stationTrack(42)},
        {"Next again goes nowhere", [&] { desktop->call("Next"), handled(), settle(1.5); },
         "Next=false Previous=true", stationTrack(42)},
        {"Previous from the desktop", [&] { desktop->call("Previous"), handled(), settle(1.5); },
         "Next=true Previous=false", stationTrack(41)},
        {"the first recording", [&] { openPanel(), tapRecording(kAlpha); }, "Next=true Previous=false",
         kAlphaTrack},
        {"Next from the desktop", [&] { desktop->call("Next"), handled(); }, "Next=true Previous=true", kBravoTrack},
        {"Previous from the desktop", [&] { desktop->call("Previous"), handled(); }, "Next=true Previous=false",
         kAlphaTrack},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_TRUE(waitFor([&] { return desktop->canGo() == s.offered; })) << desktop->canGo();
        EXPECT_EQ(s.track, desktop->trackId());
    }
}

// The offline start as a new user meets it: no catalogue, the launch
// alert's "Recordings", the listening screen in its records mode with no
// station.
class OfflineRecordingControls : public MediaControls {
protected:
    OfflineRecordingControls() {
        recordings = {{kShort, 1}, {kAlpha, 30}, {kBravo, 30}};
        offline = true;
    }
};

// On a recording: Stopped while none is loaded.
TEST_F(OfflineRecordingControls, PlayPauseAndStopToggleOnlyWhenTheyChangeTheState) {
    offerControls();
    requestRows([&] { tapRecording(kAlpha); }, [&] { return recordPlays(); });
}

// Nothing loaded is Stopped, whatever the screen's button shows; a recording
// plays and pauses as the desktop sees it, and the desktop's Next and
// Previous move through the list; Connect drops it, and the radio mode
// without a station is Stopped again.
TEST_F(OfflineRecordingControls, ARecordingIsReportedUntilConnectDropsIt) {
    offerControls();
    const std::vector<Step> steps = {
        {"records mode, nothing loaded", [] {}, Status::Stopped, ""},
        {"the screen's toggle flips only its button", [&] { screen()->pausePlayAction(); }, Status::Stopped, ""},
        {"flipped back", [&] { screen()->pausePlayAction(); }, Status::Stopped, ""},
        {"flipped again", [&] { screen()->pausePlayAction(); }, Status::Stopped, ""},
        // The flipped button does not pause the recording as it starts.
        {"a recording tapped", [&] { tapRecording(kAlpha); }, Status::Playing, kAlphaTrack},
        {"paused from the desktop", [&] { desktop->call("Pause"), handled(); }, Status::Paused,
         kAlphaTrack},
        {"played from the desktop", [&] { desktop->call("Play"), handled(); }, Status::Playing,
         kAlphaTrack},
        // As the panel's track buttons.
        {"Next from the desktop", [&] { desktop->call("Next"), handled(); }, Status::Playing,
         kBravoTrack},
        {"Previous from the desktop", [&] { desktop->call("Previous"), handled(); }, Status::Playing,
         kAlphaTrack},
        {"switched to another", [&] { tapRecording(kBravo); }, Status::Playing, kBravoTrack},
        {"Connect", [&] { tab().recordsHeader()->topItem()->leftBarButtonItem()->press(); }, Status::Stopped, ""},
    };
    walk(steps, false);
    EXPECT_EQ(ListenScreenModeRadio, screen()->mode());
    EXPECT_FALSE(screen()->recordsPlayer());
}

// A recording played to its end moves on to the next: the desktop follows,
// and a next one that no longer opens leaves nothing playing.
TEST_F(OfflineRecordingControls, TheEndOfARecordingMovesTheReportToTheNext) {
    offerControls();
    damage(kAlpha);
    tapRecording(kShort);
    ASSERT_TRUE(waitFor([&] { return selectedRow() == rowOf(kAlpha); }, 30));
    EXPECT_TRUE(reports(Status::Stopped, ""));
    EXPECT_FALSE(screen()->recordsPlayer());

    putRecording(kAlpha, 30);   // whole again
    tapRecording(kShort);
    ASSERT_TRUE(waitFor([&] { return selectedRow() == rowOf(kAlpha) && screen()->recordsPlayer(); }, 30));
    EXPECT_TRUE(reports(Status::Playing, kAlphaTrack));
    EXPECT_TRUE(recordPlays());
}

// The desktop reads how far the recording has played: moving on while it
// plays, standing while paused where the player stands; a station has no
// place in it (0).
TEST_F(OfflineRecordingControls, ThePositionIsTheRecordings) {
    offerControls();
    tapRecording(kAlpha);
    ASSERT_TRUE(reports(Status::Playing, kAlphaTrack));
    const size_t from = capturedFrames();
    ASSERT_TRUE(waitForReal([&] { return capturedFrames() > from + 44100; }, 60));
    const double playing = desktop->position();
    EXPECT_GT(playing, 0.5) << "a second was heard";
    EXPECT_LT(playing, 30.0);
    EXPECT_TRUE(waitForReal([&] { return desktop->position() > playing; }, 60)) << "it does not move on";

    ASSERT_TRUE(desktop->call("Pause"));
    handled();
    ASSERT_TRUE(reports(Status::Paused, kAlphaTrack));
    const double paused = desktop->position();
    EXPECT_NEAR(screen()->recordsPlayer()->currentTime(), paused, 1e-3);
    const size_t quiet = capturedFrames();
    waitForReal([&] { return capturedFrames() > quiet + 22050; }, 2);
    EXPECT_EQ(paused, desktop->position()) << "a paused recording moved on";

    ASSERT_TRUE(desktop->call("Play"));
    handled();
    ASSERT_TRUE(reports(Status::Playing, kAlphaTrack));
    EXPECT_GE(desktop->position(), paused);

    tab().recordsHeader()->topItem()->leftBarButtonItem()->press();   // Connect: no station
    EXPECT_TRUE(reports(Status::Stopped, ""));
    EXPECT_EQ(0.0, desktop->position());
}

// A recording deleted (as the web page deletes it) while it plays plays on
// to the desktop and to the ear: the player holds the file open, and the
// desktop's Pause and Play still work on it.
TEST_F(OfflineRecordingControls, ARecordingDeletedWhileItPlaysPlaysOn) {
    offerControls();
    tapRecording(kAlpha);   // 660 Hz
    ASSERT_TRUE(reports(Status::Playing, kAlphaTrack));
    manager()->deleteRecordWithID(rowOf(kAlpha));
    handled();
    ASSERT_FALSE(std::filesystem::exists(fileOf(kAlpha)));
    ASSERT_EQ(-1, rowOf(kAlpha));
    const size_t from = capturedFrames();
    ASSERT_TRUE(waitForReal([&] { return capturedFrames() > from + 2 * 44100; }, 60));
    EXPECT_GT(heardSince(from, 660).toneRatio, 0.5);
    EXPECT_TRUE(reports(Status::Playing, kAlphaTrack));

    ASSERT_TRUE(desktop->call("Pause"));
    handled();
    EXPECT_TRUE(reports(Status::Paused, kAlphaTrack));
    EXPECT_FALSE(recordPlays());
    ASSERT_TRUE(desktop->call("Play"));
    handled();
    EXPECT_TRUE(reports(Status::Playing, kAlphaTrack));
    const size_t resumed = capturedFrames();
    ASSERT_TRUE(waitForReal([&] { return capturedFrames() > resumed + 44100; }, 60));
    EXPECT_GT(heardSince(resumed, 660).toneRatio, 0.5);
}

}  // namespace
