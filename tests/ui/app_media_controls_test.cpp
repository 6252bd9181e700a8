// What the desktop's Play, Pause, Stop and Volume do to the listening
// screen: the whole application launched on the headless host with a
// recording player, moved to the background, and the program's own media
// controls (the MPRIS player and its feed, as main() wires them) on a
// session bus of the test's own; the calls come from a second connection, as
// a panel applet's or a headset proxy's would.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "app/MediaControlsFeed.h"
#include "platform/foundation/RunLoop.h"
#include "platform/host/MprisPlayer.h"
#include "platform/ui/Controls.h"
#include "support/SessionBus.h"
#include "tests/ui/support/ListenFixture.h"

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

class MediaControls : public test::ListenFixture {
protected:
    void SetUp() override {
        ListenFixture::SetUp();
        if (!test::runCommand("command -v dbus-daemon").ok)
            GTEST_SKIP() << "dbus-daemon missing (scripts/install-deps.sh --tests)";
        bus.emplace();
        ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
        startServer(script());
        launch();
    }
    void TearDown() override {
        feed.reset();
        player.reset();
        desktop.reset();
        ListenFixture::TearDown();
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

    // Brings the screen to a state with its own button; a station must be in.
    void bringTo(Status s) {
        if (listeningStatus() != s) screen()->pausePlayAction();
        ASSERT_EQ(s, listeningStatus());
    }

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

// Each state-asking method toggles only when it changes the state; the
// toggle stays as it is. The desktop is told the state that results.
TEST_F(MediaControls, PlayPauseAndStopToggleOnlyWhenTheyChangeTheState) {
    offerControls();
    struct Row {
        Status before;
        const char* method;
        bool toggles;
        Status after;
    };
    // Stopped first: no station is in until the station rows.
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
        if (r.before != Status::Stopped && !screen()->station()) openStation();
        bringTo(r.before);
        handled();
        const long before = toggles();
        ASSERT_TRUE(desktop->call(r.method));
        handled();
        EXPECT_EQ(r.toggles ? 1 : 0, toggles() - before);
        EXPECT_EQ(r.after, listeningStatus());
        EXPECT_TRUE(waitFor([&] { return desktop->status() == statusText(r.after); })) << desktop->status();
    }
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

}  // namespace
