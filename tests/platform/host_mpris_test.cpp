// The desktop's remote-control source against a session bus of the test's
// own (a real dbus-daemon) and a real MPRIS client (playerctl); sd-bus, as
// a second client, reads what playerctl does not show (every property, the
// PropertiesChanged signal) and holds the player's name as another copy of
// the program would. The application's delegate and the player's request
// handler record what reaches them, in one log.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/MprisPlayer.h"
#include "platform/ui/Application.h"
#include "support/MainLoop.h"
#include "support/SessionBus.h"
#include "support/StderrToFile.h"
#include "support/TempDir.h"

using namespace kvn;
using host::MprisPlayer;
using host::NowPlaying;
using test::StderrToFile;

namespace {

constexpr const char* kName = "org.mpris.MediaPlayer2.kalvetrin";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kOffLine = "Desktop media controls are off";

const NowPlaying kStopped{};
const NowPlaying kPlaying{NowPlaying::Status::Playing, "/org/kalvetrin/station/7"};
const NowPlaying kPaused{NowPlaying::Status::Paused, "/org/kalvetrin/station/7"};

class Recorder : public ui::ApplicationDelegate {
public:
    std::vector<int> subtypes;
    std::vector<std::string> log;   // "event <subtype>", "request <kind>"
    void remoteControlReceived(const ui::RemoteControlEvent& e) override {
        subtypes.push_back(e.subtype);
        log.push_back("event " + std::to_string(e.subtype));
    }
    void request(const host::PlayerRequest& r) {
        using K = host::PlayerRequest::Kind;
        switch (r.kind) {
        case K::Play: log.push_back("request Play"); break;
        case K::Pause: log.push_back("request Pause"); break;
        case K::Stop: log.push_back("request Stop"); break;
        case K::Volume: log.push_back("request Volume " + std::to_string(r.volume)); break;
        }
    }
};

// Metadata's track id; empty when the dictionary holds none. The message
// stands at an a{sv}.
std::string readTrackId(sd_bus_message* m) {
    std::string id;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return id;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const std::string k = key ? key : "";
        const char* path = nullptr;
        if (k == "mpris:trackid" && sd_bus_message_enter_container(m, 'v', "o") > 0) {
            sd_bus_message_read(m, "o", &path);
            id = path ? path : "";
            sd_bus_message_exit_container(m);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return id;
}

// The bus as a second program sees it.
class Client {
public:
    Client() { sd_bus_open_user(&bus_); }
    ~Client() { sd_bus_flush_close_unref(bus_); }
    bool ok() const { return bus_ != nullptr; }
    sd_bus* bus() const { return bus_; }

    std::optional<std::string> string(const char* iface, const char* prop) {
        char* v = nullptr;
        if (sd_bus_get_property_string(bus_, kName, kPath, iface, prop, nullptr, &v) < 0) return std::nullopt;
        std::string s = v;
        free(v);
        return s;
    }
    std::optional<bool> boolean(const char* iface, const char* prop) {
        int v = 0;
        if (sd_bus_get_property_trivial(bus_, kName, kPath, iface, prop, nullptr, 'b', &v) < 0) return std::nullopt;
        return v != 0;
    }
    std::optional<double> number(const char* prop) {
        double v = 0;
        if (sd_bus_get_property_trivial(bus_, kName, kPath, kPlayer, prop, nullptr, 'd', &v) < 0) return std::nullopt;
        return v;
    }
    std::optional<int64_t> integer(const char* prop) {
        int64_t v = 0;
        if (sd_bus_get_property_trivial(bus_, kName, kPath, kPlayer, prop, nullptr, 'x', &v) < 0) return std::nullopt;
        return v;
    }
    std::optional<std::vector<std::string>> strings(const char* prop) {
        char** v = nullptr;
        if (sd_bus_get_property_strv(bus_, kName, kPath, kRoot, prop, nullptr, &v) < 0) return std::nullopt;
        std::vector<std::string> out;
        for (char** p = v; p && *p; ++p) {
            out.emplace_back(*p);
            free(*p);
        }
        free(v);
        return out;
    }
    std::optional<std::string> trackId() {
        sd_bus_message* reply = nullptr;
        if (sd_bus_get_property(bus_, kName, kPath, kPlayer, "Metadata", nullptr, &reply, "a{sv}") < 0)
            return std::nullopt;
        std::string id = readTrackId(reply);
        sd_bus_message_unref(reply);
        return id;
    }
    // A method without answer values, its arguments of the given types
    // (none, "x", "ox" or "s"); true when the player answered.
    bool call(const char* iface, const char* member, const std::string& types) {
        sd_bus_message* reply = nullptr;
        int r;
        if (types == "x")
            r = sd_bus_call_method(bus_, kName, kPath, iface, member, nullptr, &reply, "x", int64_t(5000000));
        else if (types == "ox")
            r = sd_bus_call_method(bus_, kName, kPath, iface, member, nullptr, &reply, "ox", "/x", int64_t(5000000));
        else if (types == "s")
            r = sd_bus_call_method(bus_, kName, kPath, iface, member, nullptr, &reply, "s", "http://127.0.0.1:9/a.mp3");
        else
            r = sd_bus_call_method(bus_, kName, kPath, iface, member, nullptr, &reply, "");
        sd_bus_message_unref(reply);
        return r >= 0;
    }

private:
    sd_bus* bus_ = nullptr;
};

// Every PropertiesChanged of the player's object: which properties, and the
// status and track id when they are among them.
struct Change {
    std::vector<std::string> names;
    std::string status, trackId;
    double volume = -1;
};

class ChangeWatch {
public:
    explicit ChangeWatch(Client& c) : c_(c) {
        sd_bus_match_signal(c.bus(), &slot_, nullptr, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                            &ChangeWatch::onSignal, this);
    }
    ~ChangeWatch() { sd_bus_slot_unref(slot_); }
    // Waits (at most seconds) for the next change; none when none came.
    std::optional<Change> next(double seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (changes_.empty() && std::chrono::steady_clock::now() < end) {
            if (sd_bus_process(c_.bus(), nullptr) > 0) continue;
            sd_bus_wait(c_.bus(), 100000);
        }
        if (changes_.empty()) return std::nullopt;
        Change c = changes_.front();
        changes_.erase(changes_.begin());
        return c;
    }

private:
    static int onSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        Change c;
        const char* iface = nullptr;
        sd_bus_message_read(m, "s", &iface);
        if (std::string(iface ? iface : "") != kPlayer) return 0;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            c.names.emplace_back(name);
            const char* status = nullptr;
            if (c.names.back() == "PlaybackStatus" && sd_bus_message_enter_container(m, 'v', "s") > 0) {
                sd_bus_message_read(m, "s", &status);
                c.status = status;
                sd_bus_message_exit_container(m);
            } else if (c.names.back() == "Metadata" && sd_bus_message_enter_container(m, 'v', "a{sv}") > 0) {
                c.trackId = readTrackId(m);
                sd_bus_message_exit_container(m);
            } else if (c.names.back() == "Volume" && sd_bus_message_enter_container(m, 'v', "d") > 0) {
                sd_bus_message_read(m, "d", &c.volume);
                sd_bus_message_exit_container(m);
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        static_cast<ChangeWatch*>(self)->changes_.push_back(c);
        return 0;
    }
    Client& c_;
    sd_bus_slot* slot_ = nullptr;
    std::vector<Change> changes_;
};

// How many lines of what was said on stderr say the controls are off.
int offLines(const test::StderrToFile& err) {
    std::istringstream in(err.text());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(kOffLine) != std::string::npos;
    return n;
}

class Mpris : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::runCommand("command -v dbus-daemon && command -v playerctl").ok)
            GTEST_SKIP() << "dbus-daemon or playerctl missing (scripts/install-deps.sh --tests)";
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        RunLoop::main().adoptCurrentThread();
        app().reset();
        app().setDelegate(delegate);
    }
    void TearDown() override {
        player.reset();
        app().reset();
    }
    static ui::Application& app() { return ui::Application::shared(); }
    void start() {
        player.emplace("kalvetrin", "Kalvetrin");
        player->setRequestHandler([d = delegate](const host::PlayerRequest& r) { d->request(r); });
    }

    // playerctl's players, one a line.
    static std::vector<std::string> players() {
        std::istringstream in(test::runCommand("playerctl -l 2>/dev/null").out);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    static bool listed(const std::string& name) {
        for (const auto& p : players())
            if (p == name) return true;
        return false;
    }
    static std::string playerctl(const std::string& args) {
        return test::runCommand("playerctl -p kalvetrin " + args + " 2>&1").out;
    }
    static bool waitUntil(const std::function<bool()>& done) { return test::runMainUntil(done, 20); }
    // In the background, on the bus under its name.
    void offered() {
        app().beginReceivingRemoteControlEvents();
        ASSERT_TRUE(waitUntil([] { return listed("kalvetrin"); }));
    }

    test::SessionBus bus;
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
    std::optional<MprisPlayer> player;
};

TEST_F(Mpris, IsOnTheBusExactlyWhileTheApplicationReceivesRemoteControl) {
    start();
    for (int round = 0; round < 2; ++round) {
        app().beginReceivingRemoteControlEvents();
        EXPECT_TRUE(waitUntil([] { return listed("kalvetrin"); })) << round;
        app().endReceivingRemoteControlEvents();
        EXPECT_TRUE(waitUntil([] { return !listed("kalvetrin"); })) << round;
    }
}

// The toggle, next and previous become their remote-control events; Play,
// Pause and Stop reach the request handler; all in the order they came. The
// methods that have neither only answer.
TEST_F(Mpris, MethodsBecomeTheirRemoteControlEventsOrRequests) {
    start();
    // A station between two others: playerctl sends Next and Previous only
    // where they are offered.
    player->setNowPlaying({NowPlaying::Status::Playing, kPlaying.trackId, 1.0, true, true});
    offered();
    Client client;
    ASSERT_TRUE(client.ok());
    struct Call {
        const char* playerctl;   // a playerctl command, or a method playerctl does not call:
        const char* iface = nullptr;
        const char* member = nullptr;
        const char* types = "";
    };
    const Call calls[] = {
        {"play-pause"}, {"next"}, {"previous"}, {"play"}, {"pause"}, {"stop"},
        {nullptr, kPlayer, "Seek", "x"},
        {nullptr, kPlayer, "SetPosition", "ox"},
        {nullptr, kPlayer, "OpenUri", "s"},
        {nullptr, kRoot, "Raise", ""},
        {nullptr, kRoot, "Quit", ""},
        {"play-pause"},   // the last one: everything before it has arrived
    };
    for (const Call& c : calls) {
        if (c.playerctl)
            EXPECT_EQ("", playerctl(c.playerctl)) << c.playerctl;
        else
            EXPECT_TRUE(client.call(c.iface, c.member, c.types)) << c.member;
    }
    const std::vector<std::string> expected{"event 103",     "event 104",     "event 105",   "request Play",
                                            "request Pause", "request Stop", "event 103"};
    EXPECT_TRUE(waitUntil([&] { return delegate->log.size() >= expected.size(); }));
    EXPECT_EQ(expected, delegate->log);
}

// Rate stays 1.0: a rate of 0 is a pause, as MPRIS says, another rate
// changes nothing, and one that is no finite number is refused. A written
// Volume reaches the handler held to 0..1 (below 0, -inf included, is 0;
// above 1, +inf included, is 1; -0.0 is 0.0); only a NaN is refused. The
// property reports only what the owner set, held the same way.
TEST_F(Mpris, RateAndVolumeWrites) {
    start();
    player->setNowPlaying({NowPlaying::Status::Playing, "/org/kalvetrin/station/7", 0.5});
    offered();
    Client c;
    ASSERT_TRUE(c.ok());
    auto set = [&](const char* prop, double v) {
        return sd_bus_set_property(c.bus(), kName, kPath, kPlayer, prop, nullptr, "d", v) >= 0;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Write {
        const char* property;
        double value;
        bool accepted;
    };
    const Write writes[] = {
        {"Rate", 2.0, true},     {"Rate", 0.0, true},      {"Rate", inf, false},   {"Rate", std::nan(""), false},
        {"Volume", 0.3, true},   {"Volume", 1.7, true},    {"Volume", -0.2, true}, {"Volume", -0.0, true},
        {"Volume", inf, true},   {"Volume", -inf, true},   {"Volume", std::nan(""), false},
    };
    for (const Write& w : writes) EXPECT_EQ(w.accepted, set(w.property, w.value)) << w.property << " " << w.value;
    EXPECT_EQ("", playerctl("play-pause"));   // the last: everything before it has arrived
    const std::vector<std::string> expected{"request Pause",          "request Volume 0.300000",
                                            "request Volume 1.000000", "request Volume 0.000000",
                                            "request Volume 0.000000", "request Volume 1.000000",
                                            "request Volume 0.000000", "event 103"};
    EXPECT_TRUE(waitUntil([&] { return delegate->log.size() >= expected.size(); }));
    EXPECT_EQ(expected, delegate->log);
    EXPECT_EQ(1.0, c.number("Rate"));
    EXPECT_EQ(0.5, c.number("Volume"));

    // What the owner sets is held the same way; a NaN keeps the last volume.
    struct Shown {
        double set;
        double reads;
        const char* playerctl;
    };
    const Shown shown[] = {
        {0.3, 0.3, "0.300000\n"}, {-0.0, 0.0, "0.000000\n"}, {inf, 1.0, "1.000000\n"},
        {std::nan(""), 1.0, "1.000000\n"}, {-inf, 0.0, "0.000000\n"}, {-0.5, 0.0, "0.000000\n"},
    };
    for (const Shown& k : shown) {
        SCOPED_TRACE(k.set);
        player->setNowPlaying({NowPlaying::Status::Playing, "/org/kalvetrin/station/7", k.set});
        // Every write differs from the one before, so a new value is seen.
        player->setNowPlaying({NowPlaying::Status::Paused, "/org/kalvetrin/station/7", k.set});
        EXPECT_TRUE(waitUntil([&] { return c.string(kPlayer, "PlaybackStatus") == "Paused"; }));
        EXPECT_EQ(k.reads, c.number("Volume"));
        EXPECT_FALSE(std::signbit(c.number("Volume").value_or(-1.0)));
        EXPECT_EQ(k.playerctl, playerctl("volume"));
        player->setNowPlaying({NowPlaying::Status::Playing, "/org/kalvetrin/station/7", k.set});
        EXPECT_TRUE(waitUntil([&] { return c.string(kPlayer, "PlaybackStatus") == "Playing"; }));
    }
}

// Every property, as the owner set playback: nothing, playing, paused, and a
// track id that is no object path (reported as none); Next and Previous are
// offered only where the owner says they go somewhere.
TEST_F(Mpris, PropertiesTellWhatTheOwnerSet) {
    start();
    offered();
    Client c;
    ASSERT_TRUE(c.ok());
    struct Case {
        NowPlaying now;
        const char* status;
        bool hasTrack;
    };
    const Case cases[] = {
        {kStopped, "Stopped", false},
        {{NowPlaying::Status::Playing, "/org/kalvetrin/station/7", 1.0, true, false}, "Playing", true},
        {{NowPlaying::Status::Paused, "/org/kalvetrin/station/7", 1.0, false, true}, "Paused", true},
        {{NowPlaying::Status::Playing, "station 7", 1.0, true, true}, "Playing", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        player->setNowPlaying(k.now);
        ASSERT_TRUE(waitUntil([&] { return c.string(kPlayer, "PlaybackStatus") == k.status; }));
        EXPECT_EQ(k.hasTrack, c.boolean(kPlayer, "CanPlay"));
        EXPECT_EQ(k.hasTrack, c.boolean(kPlayer, "CanPause"));
        EXPECT_EQ(k.hasTrack ? k.now.trackId : "", c.trackId());
        EXPECT_EQ(k.now.canGoNext, c.boolean(kPlayer, "CanGoNext"));
        EXPECT_EQ(k.now.canGoPrevious, c.boolean(kPlayer, "CanGoPrevious"));
    }
    EXPECT_EQ("Kalvetrin", c.string(kRoot, "Identity"));
    for (const char* no : {"CanQuit", "CanRaise", "HasTrackList"}) EXPECT_EQ(false, c.boolean(kRoot, no)) << no;
    for (const char* none : {"SupportedUriSchemes", "SupportedMimeTypes"})
        EXPECT_EQ(std::vector<std::string>{}, c.strings(none)) << none;
    EXPECT_EQ(true, c.boolean(kPlayer, "CanControl"));
    EXPECT_EQ(false, c.boolean(kPlayer, "CanSeek"));
    EXPECT_EQ(0, c.integer("Position"));
    for (const char* one : {"Rate", "MinimumRate", "MaximumRate", "Volume"}) EXPECT_EQ(1.0, c.number(one)) << one;
    EXPECT_EQ("Playing\n", playerctl("status"));
    // Seeked is declared, for clients that look for it.
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(c.bus(), kName, kPath, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                 &reply, ""),
              0);
    const char* xml = nullptr;
    sd_bus_message_read(reply, "s", &xml);
    EXPECT_NE(std::string::npos, std::string(xml).find("<signal name=\"Seeked\">"));
    sd_bus_message_unref(reply);
}

// A recording's place, as the owner set it: standing while paused, moved on
// by the clock while playing. A station has none: 0.
TEST_F(Mpris, PositionIsTheOwnersMovedOnWhilePlaying) {
    start();
    offered();
    Client c;
    ASSERT_TRUE(c.ok());
    NowPlaying recording{NowPlaying::Status::Paused, "/org/kalvetrin/recording/61", 1.0, true, false, 12.5};
    player->setNowPlaying(recording);
    ASSERT_TRUE(waitUntil([&] { return c.string(kPlayer, "PlaybackStatus") == "Paused"; }));
    EXPECT_EQ(12500000, c.integer("Position"));
    EXPECT_EQ(12500000, c.integer("Position")) << "a paused recording moved on";

    recording.status = NowPlaying::Status::Playing;
    player->setNowPlaying(recording);
    ASSERT_TRUE(waitUntil([&] { return c.string(kPlayer, "PlaybackStatus") == "Playing"; }));
    const int64_t first = c.integer("Position").value_or(-1);
    EXPECT_GE(first, 12500000);
    EXPECT_TRUE(waitUntil([&] { return c.integer("Position").value_or(-1) > first; })) << "it does not move on";

    player->setNowPlaying(kPlaying);
    ASSERT_TRUE(waitUntil([&] { return c.trackId() == kPlaying.trackId; }));
    EXPECT_EQ(0, c.integer("Position"));
}

// A pause tells the desktop at once, with only what changed; so does a new
// station.
TEST_F(Mpris, PlaybackChangesAreSignalled) {
    start();
    Client c;
    ASSERT_TRUE(c.ok());
    ChangeWatch watch(c);
    player->setNowPlaying(kPlaying);
    auto first = watch.next();
    ASSERT_TRUE(first);
    EXPECT_EQ("Playing", first->status);
    EXPECT_EQ(kPlaying.trackId, first->trackId);

    player->setNowPlaying(kPaused);
    auto paused = watch.next();
    ASSERT_TRUE(paused);
    EXPECT_EQ(std::vector<std::string>{"PlaybackStatus"}, paused->names);
    EXPECT_EQ("Paused", paused->status);

    player->setNowPlaying({NowPlaying::Status::Paused, "/org/kalvetrin/station/8"});
    auto next = watch.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(std::vector<std::string>{"Metadata"}, next->names);
    EXPECT_EQ("/org/kalvetrin/station/8", next->trackId);

    player->setNowPlaying({NowPlaying::Status::Paused, "/org/kalvetrin/station/8", 0.25});
    auto quieter = watch.next();
    ASSERT_TRUE(quieter);
    EXPECT_EQ(std::vector<std::string>{"Volume"}, quieter->names);
    EXPECT_EQ(0.25, quieter->volume);

    // The last station: only back.
    player->setNowPlaying({NowPlaying::Status::Paused, "/org/kalvetrin/station/8", 0.25, false, true});
    auto last = watch.next();
    ASSERT_TRUE(last);
    EXPECT_EQ(std::vector<std::string>{"CanGoPrevious"}, last->names);

    player->setNowPlaying(kStopped);
    auto stopped = watch.next();
    ASSERT_TRUE(stopped);
    EXPECT_EQ((std::vector<std::string>{"PlaybackStatus", "CanPlay", "CanPause", "Metadata", "Volume", "CanGoPrevious"}),
              stopped->names);
    EXPECT_EQ("", stopped->trackId);
}

// Another copy holds the name: this one takes its instance name.
TEST_F(Mpris, ASecondCopyTakesItsInstanceName) {
    Client first;
    ASSERT_TRUE(first.ok());
    ASSERT_GE(sd_bus_request_name(first.bus(), kName, 0), 0);
    start();
    player->setNowPlaying({NowPlaying::Status::Paused, kPaused.trackId, 1.0, true, false});
    app().beginReceivingRemoteControlEvents();
    const std::string instance = "kalvetrin.instance" + std::to_string(getpid());
    ASSERT_TRUE(waitUntil([&] { return listed(instance); }));
    EXPECT_EQ("Paused\n", test::runCommand("playerctl -p " + instance + " status").out);
    EXPECT_TRUE(test::runCommand("playerctl -p " + instance + " next").ok);
    EXPECT_TRUE(waitUntil([&] { return !delegate->subtypes.empty(); }));
    EXPECT_EQ(std::vector<int>{104}, delegate->subtypes);
    app().endReceivingRemoteControlEvents();
    EXPECT_TRUE(waitUntil([&] { return !listed(instance); }));
}

// No bus where the environment points: one line, and nothing else happens.
TEST_F(Mpris, WithoutABusItSaysSoOnceAndDoesNothing) {
    test::TempDir empty;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + empty.file("no-bus")).c_str(), 1);
    StderrToFile err(empty.file("stderr"));
    const auto started = std::chrono::steady_clock::now();
    start();
    player->setNowPlaying(kPlaying);
    app().beginReceivingRemoteControlEvents();
    app().endReceivingRemoteControlEvents();
    app().beginReceivingRemoteControlEvents();
    player->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(1, offLines(err)) << err.text();
}

// The bus ends while the player is on it: one line, no retry, and the
// player still stops at once.
TEST_F(Mpris, WhenTheBusGoesAwayItSaysSoOnce) {
    test::TempDir logs;
    StderrToFile err(logs.file("stderr"));
    start();
    offered();
    bus.end();
    EXPECT_TRUE(waitUntil([&] { return offLines(err) > 0; })) << err.text();
    app().endReceivingRemoteControlEvents();
    app().beginReceivingRemoteControlEvents();
    player->setNowPlaying(kPaused);
    const auto stopping = std::chrono::steady_clock::now();
    player->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_EQ(1, offLines(err)) << err.text();
}

// The bus ends while the player waits for the answer to its name request
// (the daemon was frozen first): sd-bus answers the request with an error
// as the connection closes, which is the bus going away, not a refusal.
TEST_F(Mpris, ABusThatEndsWhileTheNameIsAskedForIsNamedAsGone) {
    test::TempDir logs;
    StderrToFile err(logs.file("stderr"));
    start();
    Client c;
    ASSERT_TRUE(c.ok());
    ChangeWatch watch(c);
    // Connected and served: the signal has come through the daemon.
    player->setNowPlaying(kPlaying);
    ASSERT_TRUE(watch.next());
    bus.freeze();
    app().beginReceivingRemoteControlEvents();
    // A moment for the request to be sent (nothing shows it from outside).
    // Should the bus thread come to it only after the end, the request fails
    // at once for a closed connection, which must read the same: the test
    // holds either way and never waits on the moment being long enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bus.end();
    EXPECT_TRUE(waitUntil([&] { return offLines(err) > 0; })) << err.text();
    player->stop();
    EXPECT_EQ(1, offLines(err)) << err.text();
    EXPECT_NE(std::string::npos, err.text().find("the session bus went away")) << err.text();
    EXPECT_EQ(std::string::npos, err.text().find("cannot be asked for")) << err.text();
    EXPECT_EQ(std::string::npos, err.text().find("refused")) << err.text();
}

}  // namespace
