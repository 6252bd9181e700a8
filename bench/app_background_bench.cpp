// CPU cost of the real program while its window is minimised, where nobody
// sees what it draws. Each binary runs under an Xvfb of its own with a
// window manager (openbox, which minimises and restores at xdotool's
// request) and a session bus of its own (dbus-daemon), against one demo
// catalogue, a catalogue station playing (reached by taps). Two figures,
// the program's user+system CPU time from /proc/<pid>/stat:
//
//  1. a desktop volume drag while minimised: 1000 MPRIS Volume writes
//     (org.freedesktop.DBus.Properties.Set on org.mpris.MediaPlayer2.kalvetrin),
//     paced at 30 a second as a drag on a desktop's volume control sends
//     them, each one waiting for the program's answer; measured over the
//     writes and a 2 s settle after them, on the listening screen, whose
//     slider follows each write;
//  2. 60 s minimised and playing on the station list, where the now-playing
//     strip runs.
//
// After the writes the window is restored and must show the last volume on
// its slider; a PNG of it is saved in <build>/bench/screenshots/.
//
//   app_background_bench [--rounds N] [--seconds S] [--before BINARY] [BINARY]
//
// BINARY defaults to this build's app/kalvetrin; --before adds another
// build's program (say the starting commit's), run side by side with it in
// every round, and both are printed together. Several rounds give min and
// median. As root the run gets a network namespace of its own (unshare -n),
// as app_soak_bench explains. A plain main; run by hand.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunSupport.h"
#include "WindowManager.h"
#include "XSession.h"
#include "platform/graphics/Image.h"
#include "support/SessionBus.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kvn::bench;
using namespace kvn::xsession;
using kvn::test::TempDir;

namespace {

constexpr int kWrites = 1000;
constexpr double kWritesPerSecond = 30;
constexpr double kSettleSeconds = 2;
constexpr double kStepSeconds = 120;   // a step that takes seconds on a quiet machine

// The listening screen's volume slider: its track runs from x 37.5 (no
// sound) to x 288.5 (full) through y 456, blue up to the thumb.
constexpr double kSliderLeft = 37.5, kSliderRight = 288.5;
constexpr int kSliderY = 456;

bool isBlue(const Rgb& p) { return p.b > 170 && p.b > p.r + 60; }

// The drag's volumes: back and forth over the slider, ending on a value
// that is none of its ends.
double volumeOfWrite(int i) { return 0.5 + 0.4 * std::sin(i * 0.045); }

// A client of one run's session bus.
class BusClient {
public:
    explicit BusClient(const std::string& address) {
        if (sd_bus_new(&bus_) < 0) return;
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            bus_ = sd_bus_unref(bus_);
    }
    ~BusClient() { sd_bus_flush_close_unref(bus_); }
    bool ok() const { return bus_ != nullptr; }

    bool playerListed() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               &error, &reply, "s", kName) >= 0)
            sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return has != 0;
    }
    // Waits for the program's answer; "" when it took the value.
    std::string setVolume(double v) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_set_property(bus_, kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Volume",
                                          &error, "d", v);
        std::string why = r >= 0 ? "" : error.message ? error.message : std::strerror(-r);
        sd_bus_error_free(&error);
        return why;
    }

private:
    static constexpr const char* kName = "org.mpris.MediaPlayer2.kalvetrin";
    sd_bus* bus_ = nullptr;
};

// One program under its own Xvfb, window manager and session bus, with a
// fresh home folder.
class Run {
public:
    explicit Run(const std::string& binary) {
        if (display_.name().empty() || bus_.address().empty()) return;
        const fs::path w = dir_.path();
        fs::create_directories(w / "wm");
        x_ = std::make_unique<XClient>(display_.name());
        if (!x_->ok()) return;
        wm_ = std::make_unique<WindowManager>(display_.name(), *x_, (w / "wm").string(), kStepSeconds);
        if (!wm_->ok()) return;
        launch_ = std::make_unique<ProgramLaunch>(w, display_.name(), binary,
                                                  std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()},
                                                  "", 30);
        client_ = std::make_unique<BusClient>(bus_.address());
    }

    // Waits for the window and a playing station on the listening screen;
    // "" when there. The station is reached as a user does: its category,
    // then its row; taps that came while the screen still moved are
    // repeated from the category list.
    std::string start() {
        if (!launch_ || launch_->pid() <= 0 || !client_ || !client_->ok())
            return "cannot start (no display, window manager, bus or shell)";
        const auto end = Clock::now() + std::chrono::duration<double>(kStepSeconds);
        if (!(window_ = waitForProgramWindow(*x_, end))) return "no window; log:\n" + log();
        pid_ = x_->pidOf(window_);
        win_ = std::make_unique<ProgramWindow>(*x_, pid_);
        if (playTheFirstStation(*win_, end)) return "";
        return "the station does not play; log:\n" + log();
    }

    bool playing() { return showsPlaying(*win_); }

    // Minimised, and its player on the bus (it is there only then).
    std::string minimise() {
        if (!xdotool("windowminimize")) return "xdotool cannot minimise the window";
        if (!waitFor([&] { return client_->playerListed(); }, kStepSeconds)) return "the player does not come on the bus";
        return "";
    }
    std::string restore() {
        if (!xdotool("windowactivate")) return "xdotool cannot restore the window";
        if (!waitFor([&] { return !client_->playerListed(); }, kStepSeconds)) return "the player stays on the bus";
        return "";
    }
    std::string setVolume(double v) { return client_->setVolume(v); }

    // The slider shows about this volume: blue a little below it, not a
    // little above (the thumb covers 0.05 either side).
    bool sliderShows(double volume) {
        auto at = [&](double v) { return win_->pixel(int(std::lround(kSliderLeft + v * (kSliderRight - kSliderLeft))), kSliderY); };
        auto below = at(volume - 0.1), above = at(volume + 0.1);
        return below && above && isBlue(*below) && !isBlue(*above);
    }

    // Back from the listening screen to its station list, where the
    // now-playing strip runs: the strip's band changes between two looks.
    std::string backToTheList() {
        win_->click(50, 42);
        const bool moving = waitFor([&] {
            auto a = band();
            usleep(300000);
            auto b = band();
            return !a.empty() && !b.empty() && a != b && !playing();
        }, kStepSeconds);
        return moving ? "" : "the station list shows no running strip";
    }

    bool savePng(const std::string& path) {
        auto px = x_->pixels(win_->current(), 320, 480);
        if (!px) return false;
        kvn::ImageRef img = kvn::Image::create(px->width, px->height);
        cairo_surface_t* s = img->surface();
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < px->height; ++y)
            for (int x = 0; x < px->width; ++x) {
                const Rgb& p = px->at(x, y);
                reinterpret_cast<uint32_t*>(data + y * stride)[x] = 0xFF000000u | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
            }
        cairo_surface_mark_dirty(s);
        return img->writePng(path);
    }

    pid_t pid() const { return pid_; }
    std::string log() const { return launch_ ? launch_->log() : ""; }

private:
    // The strip's band under the status bar, as bytes.
    std::string band() {
        auto px = x_->pixels(win_->current(), 320, 40);
        std::string out;
        if (!px) return out;
        for (int y = 20; y < 40; ++y)
            for (int x = 0; x < 320; ++x) {
                const Rgb& p = px->at(x, y);
                out += char(p.r);
                out += char(p.g);
                out += char(p.b);
            }
        return out;
    }
    bool xdotool(const char* what) {
        return commandWorks("DISPLAY=" + display_.name() + " xdotool " + what + " " + std::to_string(window_));
    }

    VirtualDisplay display_;
    kvn::test::SessionBus bus_;
    TempDir dir_;
    std::unique_ptr<XClient> x_;
    std::unique_ptr<WindowManager> wm_;
    std::unique_ptr<BusClient> client_;
    pid_t pid_ = 0;
    WindowId window_ = 0;
    std::unique_ptr<ProgramWindow> win_;
    std::unique_ptr<ProgramLaunch> launch_;   // the last: the program ends first
};

struct Figures {
    std::vector<double> writesCpu, writesWall, minimisedCpu;
};

int usage() {
    std::fprintf(stderr, "usage: app_background_bench [--rounds N] [--seconds S] [--before BINARY] [BINARY]\n");
    return 2;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One round: every binary started side by side, then the writes, then the
// minutes minimised. "" when all went through.
std::string round(const std::vector<std::string>& binaries, double seconds, int number, std::vector<Figures>& figures) {
    std::vector<std::unique_ptr<Run>> runs;
    for (const auto& b : binaries) runs.push_back(std::make_unique<Run>(b));
    auto fail = [&](size_t i, const std::string& why) { return binaries[i] + ": " + why + "\nlog:\n" + runs[i]->log(); };
    for (size_t i = 0; i < runs.size(); ++i)
        if (std::string why = runs[i]->start(); !why.empty()) return fail(i, why);
    for (size_t i = 0; i < runs.size(); ++i)
        if (std::string why = runs[i]->minimise(); !why.empty()) return fail(i, why);
    // Let the minimising settle (the last frames before it, the bus name).
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // 1. The volume drag, the same writes to every program, paced.
    std::vector<double> cpu0;
    for (auto& r : runs) cpu0.push_back(processCpuSeconds(r->pid()));
    const auto begin = Clock::now();
    for (int i = 0; i < kWrites; ++i) {
        std::this_thread::sleep_until(begin + std::chrono::duration<double>(i / kWritesPerSecond));
        for (size_t k = 0; k < runs.size(); ++k)
            if (std::string why = runs[k]->setVolume(volumeOfWrite(i)); !why.empty())
                return fail(k, "volume write " + std::to_string(i) + " failed: " + why);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    for (size_t i = 0; i < runs.size(); ++i) {
        figures[i].writesCpu.push_back(processCpuSeconds(runs[i]->pid()) - cpu0[i]);
        figures[i].writesWall.push_back(wall);
    }

    // Restored: the slider shows the last volume written, the screen whole.
    const double last = volumeOfWrite(kWrites - 1);
    fs::create_directories(buildDir() / "bench" / "screenshots");
    for (size_t i = 0; i < runs.size(); ++i) {
        if (std::string why = runs[i]->restore(); !why.empty()) return fail(i, why);
        const bool shows = waitFor([&] { return runs[i]->sliderShows(last); }, 30);
        const fs::path shot = buildDir() / "bench" / "screenshots" /
                              ("background-volume-" + std::string(1, char('A' + i)) + "-round" + std::to_string(number) + ".png");
        runs[i]->savePng(shot.string());
        std::printf("  %c restored after the writes: the slider %s %.3f (%s)\n", char('A' + i),
                    shows ? "shows" : "DOES NOT show", last, shot.c_str());
    }

    // 2. On the station list with the strip running, minimised.
    for (size_t i = 0; i < runs.size(); ++i)
        if (std::string why = runs[i]->backToTheList(); !why.empty()) return fail(i, why);
    for (size_t i = 0; i < runs.size(); ++i)
        if (std::string why = runs[i]->minimise(); !why.empty()) return fail(i, why);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu0.clear();
    for (auto& r : runs) cpu0.push_back(processCpuSeconds(r->pid()));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i]->playing() && processCpuSeconds(runs[i]->pid()) < 0) return fail(i, "the program ended");
        figures[i].minimisedCpu.push_back(processCpuSeconds(runs[i]->pid()) - cpu0[i]);
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 1;
    double seconds = 60;
    bool inside = false;
    std::vector<std::string> binaries;
    std::string before;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--in-namespace") inside = true;
        else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--before" && i + 1 < argc) before = fs::absolute(argv[++i]).string();
        else if (!a.empty() && a[0] == '-') return usage();
        else if (binaries.empty()) binaries.push_back(fs::absolute(a).string());
        else return usage();
    }
    if (rounds < 1 || seconds <= 0) return usage();
    if (binaries.empty()) binaries.push_back((buildDir() / "app" / "kalvetrin").string());
    if (!before.empty()) binaries.insert(binaries.begin(), before);
    for (const auto& b : binaries)
        if (access(b.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "app_background_bench: %s is not an executable\n", b.c_str());
            return 2;
        }
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "dbus-daemon"})
        if (!commandWorks(std::string("command -v ") + tool)) {
            std::fprintf(stderr, "app_background_bench: %s is needed (scripts/install-deps.sh --tests)\n", tool);
            return 2;
        }

    // As root: the run in a network namespace of its own, loopback up.
    if (auto status = ownNetwork(argc, argv, inside, "app_background_bench")) return *status;
    prepareXlib();

    // The demo catalogue, its media kept with the build as app_soak_bench keeps them.
    DemoCatalogue demo;
    if (!demo.started("app_background_bench")) return 1;

    std::printf("background: %d MPRIS Volume writes at %.0f a second (each waits for its answer) + %.0f s settle, "
                "then %.0f s minimised on the station list with the strip running; %d round(s)\n",
                kWrites, kWritesPerSecond, kSettleSeconds, seconds, rounds);
    for (size_t i = 0; i < binaries.size(); ++i)
        std::printf("  %c = %s%s\n", char('A' + i), binaries[i].c_str(),
                    !before.empty() && i == 0 ? " (before)" : "");
    std::fflush(stdout);
    std::vector<Figures> figures(binaries.size());
    for (int r = 1; r <= rounds; ++r) {
        std::printf("round %d\n", r);
        std::fflush(stdout);
        if (std::string why = round(binaries, seconds, r, figures); !why.empty()) {
            std::fprintf(stderr, "app_background_bench: %s\n", why.c_str());
            return 1;
        }
        for (size_t i = 0; i < binaries.size(); ++i)
            std::printf("  %c  volume writes: %.2f s CPU over %.1f s (%.1f%% of a core)   minimised %.0f s: %.2f s CPU (%.2f%%)\n",
                        char('A' + i), figures[i].writesCpu.back(), figures[i].writesWall.back(),
                        100 * figures[i].writesCpu.back() / figures[i].writesWall.back(), seconds,
                        figures[i].minimisedCpu.back(), 100 * figures[i].minimisedCpu.back() / seconds);
        std::fflush(stdout);
    }
    std::printf("summary (CPU seconds, min / median over %d round(s)):\n", rounds);
    std::printf("  %-3s %-26s %-26s\n", "", "1000 volume writes", "minimised, strip running");
    for (size_t i = 0; i < binaries.size(); ++i) {
        auto mn = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
        std::printf("  %c   %6.2f / %6.2f s            %6.2f / %6.2f s   %s\n", char('A' + i), mn(figures[i].writesCpu),
                    median(figures[i].writesCpu), mn(figures[i].minimisedCpu), median(figures[i].minimisedCpu),
                    !before.empty() && i == 0 ? "(before)" : "");
    }
    return 0;
}
