// The desktop's low-memory warning reaches the built program: under Xvfb,
// against the demo catalogue (which serves the stations' logos), in a
// network namespace of its own (`unshare -n`, as support/StationRun.h runs
// it, but started on the category list), with a system bus of the test's own
// (dbus-daemon, named to the program by DBUS_SYSTEM_BUS_ADDRESS) on which
// the test stands in for the low-memory monitor: a connection that owns
// org.freedesktop.LowMemoryMonitor and sends LowMemoryWarning. The rows of
// the second category's station list on screen turn to the default logo and
// show their logos again when the list is opened again; the same signal
// from a connection that owns nothing changes nothing.
#include <gtest/gtest.h>

#include <cairo.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "XSession.h"
#include "platform/graphics/Image.h"
#include "support/SessionBus.h"
#include "support/TempDir.h"
#include "tests/ui/support/ProgramOnScreen.h"

namespace fs = std::filesystem;

namespace {

using namespace kvn::test::onscreen;
using kvn::xsession::Pixels;

constexpr const char* kMonitorName = "org.freedesktop.LowMemoryMonitor";
constexpr const char* kMonitorPath = "/org/freedesktop/LowMemoryMonitor";
constexpr const char* kMonitorInterface = "org.freedesktop.LowMemoryMonitor";
constexpr const char* kWarning = "LowMemoryWarning";

// Runs under `unshare -n`: loopback up, the demo catalogue (it ends when the
// program has gone), then the program in place of the shell, with no user
// stations and no start option, so it opens on the category list. Further
// arguments are NAME=VALUE settings for the program's environment.
const std::string kRunScript = std::string(R"SH(set -u
W="$1"; SRC="$2"; CACHE="$3"; APP="$4"; DISP="$5"
shift 5
ip link set lo up || exit 97)SH") + kStartDemoCatalogueScript + kExecProgramScript;

// ---- the test's side of the bus ----------------------------------------------

// A connection of the test's own to the stand-in system bus.
class BusConnection {
public:
    // monitor: the connection only watches (BecomeMonitor follows).
    explicit BusConnection(const std::string& address, bool monitor = false) {
        if (sd_bus_new(&bus_) < 0) {
            bus_ = nullptr;
            return;
        }
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            (monitor && sd_bus_set_monitor(bus_, 1) < 0) || sd_bus_start(bus_) < 0)
            bus_ = sd_bus_flush_close_unref(bus_);
    }
    ~BusConnection() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    bool ok() const { return bus_ != nullptr; }
    sd_bus* bus() const { return bus_; }

    bool own(const char* name) { return sd_bus_request_name(bus_, name, 0) >= 0; }

    // The monitor's warning, broadcast or sent to one connection alone.
    // Returns once the bus has passed it on: the bus handles a connection's
    // messages in order, so the answer to a later call comes after it.
    bool warn(uint8_t level, const std::string& destination = "") {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_signal(bus_, &m, kMonitorPath, kMonitorInterface, kWarning);
        if (r >= 0 && !destination.empty()) r = sd_bus_message_set_destination(m, destination.c_str());
        if (r >= 0) r = sd_bus_message_append(m, "y", level);
        if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        return r >= 0 && passedOn();
    }

private:
    bool passedOn() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "GetId", &error, &reply, "");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return r >= 0;
    }

    sd_bus* bus_ = nullptr;
};

// Watches the bus for the program's listener: the AddMatch of the warning
// that its connection sends. Once the bus has passed that on to this
// watcher, it has taken the match, and the listener hears what is sent from
// then on. Made before the program starts; what it sees waits in its
// connection until read.
class ListenerWatch {
public:
    explicit ListenerWatch(const std::string& address) : c_(address, true) {
        if (!c_.ok()) return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        ok_ = sd_bus_call_method(c_.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.Monitoring", "BecomeMonitor", &error, nullptr, "asu", 1,
                                 "type='method_call',interface='org.freedesktop.DBus',member='AddMatch'", 0u) >= 0;
        sd_bus_error_free(&error);
    }
    bool ok() const { return ok_; }

    // The unique name of the connection that asked for the warning; empty
    // when none did within the time.
    std::string waitForListener(double seconds = kStepSeconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            sd_bus_message* m = nullptr;
            const int r = sd_bus_process(c_.bus(), &m);
            if (r < 0) return "";
            if (m) {
                const char* rule = nullptr;
                std::string sender;
                if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus", "AddMatch") &&
                    sd_bus_message_read(m, "s", &rule) >= 0 && rule &&
                    std::string(rule).find(std::string("member='") + kWarning + "'") != std::string::npos &&
                    sd_bus_message_get_sender(m))
                    sender = sd_bus_message_get_sender(m);
                sd_bus_message_unref(m);
                if (!sender.empty()) return sender;
            }
            if (r == 0) sd_bus_wait(c_.bus(), 100000);
        }
        return "";
    }

private:
    BusConnection c_;
    bool ok_ = false;
};

// ---- what the window shows ---------------------------------------------------

// The station list: rows of 48 points from below the navigation bar, each
// with its 40-point logo at (5, 4) in the row.
constexpr int kTableTop = 64, kRowHeight = 48, kLogoSize = 40;
constexpr int kRockRows = 5;                 // the demo's second category, on one page
constexpr Spot kSecondCategory{160, kTableTop + kRowHeight + kRowHeight / 2};
constexpr Spot kBackButton{40, 42};
constexpr Spot kBackButtonBody{12, 42};   // grey on the black bar while a back button is there
inline int logoTop(int row) { return kTableTop + kRowHeight * row + 4; }

// The default logo as the skin has it: what a row shows without its own.
struct DefaultLogo {
    kvn::ImageRef image =
        kvn::Image::fromFile(std::string(KVN_SOURCE_DIR) + "/resources/Skins/Default.kvns/radio_def.png");
    // Red, green, blue and alpha of one point.
    std::array<int, 4> at(int x, int y) const {
        cairo_surface_flush(image->surface());
        const unsigned char* data = cairo_image_surface_get_data(image->surface());
        const int stride = cairo_image_surface_get_stride(image->surface());
        const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
        return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff), int(p >> 24)};
    }
};

bool sameColour(const Rgb& a, int r, int g, int b) {
    return std::abs(a.r - r) < 40 && std::abs(a.g - g) < 40 && std::abs(a.b - b) < 40;
}

// The row's logo place shows the default logo: nearly every opaque point of
// it is on the screen as it is in the image.
bool showsDefaultLogo(const Pixels& screen, const DefaultLogo& logo, int row) {
    int opaque = 0, same = 0;
    for (int y = 0; y < kLogoSize; ++y)
        for (int x = 0; x < kLogoSize; ++x) {
            const auto p = logo.at(x, y);
            if (p[3] < 255) continue;
            ++opaque;
            same += sameColour(screen.at(5 + x, logoTop(row) + y), p[0], p[1], p[2]) ? 1 : 0;
        }
    return opaque > 0 && same * 10 >= opaque * 9;
}

// The row shows a station's own logo: the demo's badges are round, in a
// colour of their own, with a white dot in the middle.
bool showsBadge(const Pixels& screen, const DefaultLogo& logo, int row) {
    const Rgb& middle = screen.at(5 + kLogoSize / 2, logoTop(row) + kLogoSize / 2);
    const Rgb& colour = screen.at(5 + kLogoSize / 4, logoTop(row) + kLogoSize / 2);
    const int spread = std::max({colour.r, colour.g, colour.b}) - std::min({colour.r, colour.g, colour.b});
    return isWhite(middle) && spread > 60 && !showsDefaultLogo(screen, logo, row);
}

enum class Rows { Badges, DefaultLogos, Neither };

// What the logo places of the station list show, all alike or not.
Rows rowsShow(const Pixels& screen, const DefaultLogo& logo) {
    int badges = 0, defaults = 0;
    for (int row = 0; row < kRockRows; ++row) {
        badges += showsBadge(screen, logo, row) ? 1 : 0;
        defaults += showsDefaultLogo(screen, logo, row) ? 1 : 0;
    }
    if (badges == kRockRows) return Rows::Badges;
    if (defaults == kRockRows) return Rows::DefaultLogos;
    return Rows::Neither;
}

// A screen pushed over the category list (the station list, or the wait for
// its first page) shows a back button on the bar; the category list has none.
bool hasBackButton(const Pixels& screen) {
    const Rgb& p = screen.at(kBackButtonBody.x, kBackButtonBody.y);
    return p.r > 0x20 && p.g > 0x20 && p.b > 0x20;
}

// The station list is on screen: every row's logo place shows a logo.
bool isStationList(const Pixels& screen, const DefaultLogo& logo) {
    for (int row = 0; row < kRockRows; ++row)
        if (!showsBadge(screen, logo, row) && !showsDefaultLogo(screen, logo, row)) return false;
    return true;
}

// One run of the program on the category list.
class ListRun {
public:
    ListRun(const std::string& display, const fs::path& script, const std::vector<std::string>& env)
        : x_(display), win_(x_, -1) {
        std::vector<std::string> args{"unshare", "-n", "bash", script.string(), dir_.path(), KVN_SOURCE_DIR,
                                      demoCache().string(), (buildDir() / "app" / "kalvetrin").string(), display};
        args.insert(args.end(), env.begin(), env.end());
        proc_.started(kvn::xsession::spawn(args));
        // unshare, bash and env each run the next in their place: the pid is the program's.
        win_ = kvn::xsession::ProgramWindow(x_, proc_.pid());
    }

    // "" once the category list is on screen, else what went wrong.
    std::string started() {
        if (proc_.pid() <= 0) return "cannot start unshare";
        if (!x_.ok()) return "cannot open the display";
        if (!proc_.waitFor([&] { return win_.current() != 0; })) return "no window";
        // The tab bar comes with the category list (grey Settings icon).
        if (!proc_.waitFor([&] { return is(kSettingsTabIcon, isGrey); })) return "no category list";
        return "";
    }

    // The window's 320x480 points; none when unreadable.
    std::optional<Pixels> screen() {
        const kvn::xsession::WindowId w = win_.current();
        return w ? x_.pixels(w, 320, 480) : std::nullopt;
    }

    bool waitFor(const std::function<bool(const Pixels&)>& shown) {
        return proc_.waitFor([&] {
            auto s = screen();
            return s && shown(*s);
        });
    }
    // True when the screen shows it for the whole time.
    bool keeps(const std::function<bool(const Pixels&)>& shown, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            auto s = screen();
            if (!s || !shown(*s) || proc_.ended()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    bool tapUntil(Spot s, const std::function<bool(const Pixels&)>& shown) {
        return proc_.tapUntil(win_, s, [&] {
            auto p = screen();
            return p && shown(*p);
        });
    }

    // The window as a PNG file, to look at.
    bool snapshot(const std::string& name) {
        auto s = screen();
        if (!s) return false;
        auto img = kvn::Image::create(s->width, s->height);
        cairo_surface_flush(img->surface());
        unsigned char* data = cairo_image_surface_get_data(img->surface());
        const int stride = cairo_image_surface_get_stride(img->surface());
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x) {
                const Rgb& p = s->at(x, y);
                *reinterpret_cast<uint32_t*>(data + y * stride + x * 4) =
                    0xff000000u | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b);
            }
        cairo_surface_mark_dirty(img->surface());
        fs::create_directories(buildDir() / "screenshots");
        return img->writePng((buildDir() / "screenshots" / (name + ".png")).string());
    }

    void terminate() { kill(proc_.pid(), SIGTERM); }
    std::string end() {
        if (!proc_.waitFor([&] { return proc_.ended(); })) return "still running";
        return proc_.howItEnded();
    }
    pid_t pid() const { return proc_.pid(); }

    // The program's output, then the demo catalogue's.
    std::string log() const {
        return readFile(fs::path(dir_.path()) / "app.log") + "--- demo catalogue:\n" +
               readFile(fs::path(dir_.path()) / "demo.log");
    }

private:
    bool is(Spot s, bool (*colour)(const Rgb&)) {
        auto p = win_.pixel(s.x, s.y);
        return p && colour(*p);
    }

    kvn::test::TempDir dir_;   // the run's folder: its home, logs and the script's files
    kvn::xsession::XClient x_;
    kvn::xsession::ProgramWindow win_;
    ProgramProcess proc_;
};

TEST(DesktopLowMemoryWarning, RowsOnScreenTurnToTheDefaultLogoAndShowTheirsWhenTheListIsOpenedAgain) {
    if (geteuid() != 0 || !commandWorks("unshare -n true")) GTEST_SKIP() << "needs root for a network namespace";
    for (const char* tool : {"Xvfb", "dbus-daemon"})
        if (!commandWorks(std::string("command -v ") + tool))
            GTEST_SKIP() << tool << " missing (scripts/install-deps.sh --tests)";
    ASSERT_TRUE(fs::exists(buildDir() / "app" / "kalvetrin"));
    kvn::xsession::prepareXlib();
    const DefaultLogo defaultLogo;
    ASSERT_TRUE(defaultLogo.image);
    ASSERT_EQ(kLogoSize, defaultLogo.image->width());

    kvn::test::TempDir scratch;
    const fs::path script = scratch.write("run.sh", kRunScript);
    kvn::test::SessionBus systemBus(kvn::test::SessionBus::Which::System);
    ASSERT_FALSE(systemBus.address().empty()) << "dbus-daemon did not start";
    // The stand-in monitor runs before the program, as the desktop's does;
    // a stranger owns nothing.
    BusConnection monitor(systemBus.address()), stranger(systemBus.address());
    ASSERT_TRUE(monitor.ok() && stranger.ok());
    ASSERT_TRUE(monitor.own(kMonitorName));
    ListenerWatch watch(systemBus.address());
    ASSERT_TRUE(watch.ok()) << "cannot watch the bus";
    kvn::xsession::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

    ListRun run(display.name(), script, {"DBUS_SYSTEM_BUS_ADDRESS=" + systemBus.address()});
    ASSERT_EQ("", run.started()) << run.log();
    // The watcher keeps what it saw while the program started.
    const std::string listener = watch.waitForListener();
    ASSERT_NE("", listener) << "the program does not listen for the warning\n" << run.log();

    // The second category's stations, with the logos the catalogue serves.
    auto stationList = [&](const Pixels& s) { return isStationList(s, defaultLogo); };
    auto badges = [&](const Pixels& s) { return rowsShow(s, defaultLogo) == Rows::Badges; };
    auto defaults = [&](const Pixels& s) { return rowsShow(s, defaultLogo) == Rows::DefaultLogos; };
    // Tapped again only while the category list stays: a second tap must
    // not reach the station list.
    ASSERT_TRUE(run.tapUntil(kSecondCategory, hasBackButton)) << run.log();
    ASSERT_TRUE(run.waitFor(stationList)) << run.log();
    ASSERT_TRUE(run.waitFor(badges)) << "the rows do not show their logos\n" << run.log();
    run.snapshot("lowmemory_list_before_warning");

    // The same signal from a connection that owns nothing, broadcast and
    // sent to the program alone: nothing changes. The bus has passed both on
    // when warn() returns, and a warning taken reaches the screen within a
    // frame or two: unchanged rows for three seconds are a wide margin.
    ASSERT_TRUE(stranger.warn(255));
    ASSERT_TRUE(stranger.warn(255, listener));
    EXPECT_TRUE(run.keeps(badges, 3.0)) << "a stranger's warning was taken";

    // The monitor's warning: the rows turn to the default logo, and a still
    // list keeps it.
    ASSERT_TRUE(monitor.warn(255));
    EXPECT_TRUE(run.waitFor(defaults)) << "the rows keep their logos after the warning\n" << run.log();
    EXPECT_TRUE(run.keeps(defaults, 2.0)) << "the still list did not keep the default logos";
    run.snapshot("lowmemory_list_after_warning");

    // Back to the categories and into the list again: its rows show their logos.
    ASSERT_TRUE(run.tapUntil(kBackButton, [&](const Pixels& s) { return !hasBackButton(s); })) << run.log();
    ASSERT_TRUE(run.tapUntil(kSecondCategory, hasBackButton)) << run.log();
    ASSERT_TRUE(run.waitFor(stationList)) << run.log();
    EXPECT_TRUE(run.waitFor(badges)) << "the rows do not show their logos again\n" << run.log();
    run.snapshot("lowmemory_list_opened_again");

    run.terminate();
    EXPECT_EQ("", run.end()) << run.log();
}

}  // namespace
