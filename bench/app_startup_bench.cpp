// Start-up figures against the demo catalogue (tools/demo-catalogue):
//   - spawn to first frame, seen from outside: the built program, and
//     beside it a bare SDL window of the same size (bare_sdl_window, built
//     next to this benchmark), each started afresh under an Xvfb of this
//     benchmark's own, in alternating rounds; the clock runs from the spawn
//     until the window is shown with its first picture in it (the splash
//     for the program, the clear colour for the bare window), read back
//     from the X server. With `--before <path to another build's
//     kalvetrin>` that program runs in the same rounds too;
//   - process start to the tab bar shown: the age of this process when main
//     begins, plus the launch (core, splash, managers, categories load over
//     loopback HTTP, favourites, interface, first rendered frame) on the
//     headless host, whose virtual clock skips the splash panel's own
//     expansion animation;
//   - resident memory of the idle application after the launch (VmRSS and
//     the peak VmHWM).
// A plain main; run by hand: build-*/bench/app_startup_bench [--rounds N]
// [--before PATH]. As root it runs in a network namespace of its own with
// the demo on the program's fixed catalogue port, so other runs never meet.
#include <cairo.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "XSession.h"

#include "core/AppCore.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Image.h"
#include "platform/host/HeadlessHost.h"
#include "platform/ui/Application.h"
#include "app/AppWiring.h"
#include "ui/shell/KalvetrinAppDelegate.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds since this process started (from /proc), at the moment of the call.
double processAge() {
    std::ifstream st("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long start = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) start = std::stoull(field);
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    return uptime - double(start) / double(sysconf(_SC_CLK_TCK));
}

long statusKb(const std::string& key) {
    std::ifstream s("/proc/self/status");
    std::string line;
    while (std::getline(s, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// ---- spawn to first frame ----------------------------------------------------

using kvn::xsession::Pixels;
using kvn::xsession::Rgb;

constexpr int kScreenW = 320, kScreenH = 480;

// One program started again and again; its folders (home, XDG data, config
// and cache) stay from round to round, as a user's do between starts.
struct Contender {
    std::string label;
    std::vector<std::string> argv;
    std::function<bool(const Pixels&)> shown;   // the first picture is in the window
    fs::path folder;
    std::vector<double> ms;
    int failures = 0;
};

bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The splash: nine in ten points of a grid over the part of "Default.png"
// the launch panel does not cover show the image's own colours.
std::function<bool(const Pixels&)> showsImage(const std::string& path) {
    auto image = kvn::Image::fromFile(path);
    std::vector<std::pair<std::pair<int, int>, Rgb>> spots;
    if (image && image->width() == kScreenW && image->height() == kScreenH) {
        cairo_surface_t* s = image->surface();
        cairo_surface_flush(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 10; y < 300; y += 12)
            for (int x = 5; x < kScreenW; x += 12) {
                uint32_t p;
                std::memcpy(&p, data + y * stride + x * 4, 4);
                spots.push_back({{x, y}, Rgb{int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)}});
            }
    }
    return [spots](const Pixels& px) {
        if (spots.empty()) return false;
        size_t same = 0;
        for (const auto& [at, rgb] : spots) same += near(px.at(at.first, at.second), rgb, 12);
        return same * 10 >= spots.size() * 9;
    };
}

// The bare window: all of it in its clear colour.
bool showsClearColour(const Pixels& px) {
    const Rgb want{0x33, 0x66, 0x99};
    for (int y = 0; y < px.height; y += 8)
        for (int x = 0; x < px.width; x += 8)
            if (!near(px.at(x, y), want, 2)) return false;
    return true;
}

// Milliseconds from the spawn to the first picture in the window; none when
// it did not come within the bound (the program is ended either way).
std::optional<double> firstFrame(const std::string& display, Contender& c) {
    kvn::xsession::XClient x(display);
    if (!x.ok()) return std::nullopt;
    const fs::path f = c.folder;
    fs::create_directories(f / "home");
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                          "HOME=" + (f / "home").string(),
                                          "XDG_DATA_HOME=" + (f / "data").string(),
                                          "XDG_CONFIG_HOME=" + (f / "config").string(),
                                          "XDG_CACHE_HOME=" + (f / "cache").string(),
                                          "DISPLAY=" + display,
                                          "SDL_AUDIODRIVER=dummy"};
    const auto t0 = Clock::now();
    const pid_t pid = kvn::xsession::spawn(c.argv, -1, true, &env);
    if (pid <= 0) return std::nullopt;
    std::optional<double> ms;
    int status = 0;
    bool ended = false;
    while (Clock::now() - t0 < std::chrono::seconds(30)) {
        if (kvn::xsession::WindowId w = x.windowOf(pid)) {
            auto px = x.pixels(w, kScreenW, kScreenH);
            if (px && c.shown(*px)) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                break;
            }
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
        // The quit path, as a user's logout would; a hang is cut short.
        kill(pid, SIGTERM);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (Clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The server destroys the window a moment after the process is gone.
    // Until then its picture is still on the screen, and a window mapped
    // there next (SDL's have no background of their own) would show it as
    // if it were its own first frame.
    const auto gone = Clock::now() + std::chrono::seconds(5);
    while (x.windowOf(pid) && Clock::now() < gone) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The rounds: every contender once per round, in turn; the first round
// (folders and caches made) is not counted.
void firstFrames(std::vector<Contender>& all, int rounds) {
    kvn::xsession::prepareXlib();
    kvn::xsession::VirtualDisplay display;
    if (display.name().empty()) {
        std::printf("spawn to first frame: skipped (Xvfb did not start)\n");
        return;
    }
    for (int round = 0; round <= rounds; ++round)
        for (auto& c : all) {
            auto ms = firstFrame(display.name(), c);
            if (round == 0) continue;
            if (ms)
                c.ms.push_back(*ms);
            else
                ++c.failures;
        }
    const Contender& bare = all.back();
    const double bareMedian = median(bare.ms);
    std::printf("spawn to first frame under Xvfb, %d rounds side by side:\n", rounds);
    for (const auto& c : all) {
        if (c.ms.empty()) {
            std::printf("  %-28s no first frame in %d runs\n", c.label.c_str(), c.failures);
            continue;
        }
        const double med = median(c.ms);
        std::printf("  %-28s min %7.1f ms  median %7.1f ms", c.label.c_str(), *std::min_element(c.ms.begin(), c.ms.end()),
                    med);
        if (&c != &bare && bareMedian > 0) std::printf("  %.2fx the bare window", med / bareMedian);
        if (c.failures) std::printf("  (%d runs without a frame)", c.failures);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double ageAtMain = processAge();
    int rounds = 7;
    std::string before;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--before") == 0) before = argv[i + 1];
    }
    // A network of its own (root only): the demo answers on the program's
    // fixed catalogue port, and nothing else on this machine sees either.
    const bool ownNetwork = geteuid() == 0 && unshare(CLONE_NEWNET) == 0 &&
                            std::system("ip link set lo up >/dev/null 2>&1") == 0;
    const std::string src = KVN_SOURCE_DIR;
    const fs::path tmp = fs::temp_directory_path() / ("kvn_startup_bench_" + std::to_string(getpid()));
    fs::create_directories(tmp / "bundle");
    fs::create_directories(tmp / "home");
    const std::string ready = (tmp / "ready.json").string();

    // The demo catalogue on free ports; it goes when this process goes.
    pid_t demo = fork();
    if (demo == 0) {
        std::string watch = std::to_string(getppid());
        std::string cache = std::string(getenv("HOME") ? getenv("HOME") : "/tmp") + "/.cache/kalvetrin-demo";
        execlp("python3", "python3", (src + "/tools/demo-catalogue/demo_catalogue.py").c_str(), "--port",
               ownNetwork ? "8480" : "0",
               "--cache", cache.c_str(), "--ready-file", ready.c_str(), "--watch-pid", watch.c_str(), nullptr);
        _exit(127);
    }
    std::string readyText;
    for (int i = 0; i < 1200 && readyText.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        readyText = kvn::files::readFile(ready).value_or("");
    }
    auto pos = readyText.find("\"catalogue\": ");
    if (pos == std::string::npos) {
        std::fprintf(stderr, "the demo catalogue did not start\n");
        kill(demo, SIGTERM);
        return 1;
    }
    const int port = std::stoi(readyText.substr(pos + 13));

    // The built programs, seen from outside.
    {
        const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
        auto splash = showsImage(src + "/resources/Default.png");
        std::vector<Contender> all;
        all.push_back({"kalvetrin (this build)", {(build / "app" / "kalvetrin").string()}, splash, tmp / "app", {}, 0});
        if (!before.empty()) all.push_back({"kalvetrin (before)", {before}, splash, tmp / "before", {}, 0});
        all.push_back({"bare SDL window", {(build / "bench" / "bare_sdl_window").string()}, showsClearColour,
                       tmp / "bare", {}, 0});
        if (!ownNetwork)
            std::printf("note: no network namespace (needs root); the program finds its catalogue at its fixed\n"
                        "      address only if something else serves it there\n");
        firstFrames(all, rounds);
    }

    // A bundle of the shipped resources whose Info.plist points at the demo.
    for (const char* name : {"Skins", "strings", "web", "Default.png"})
        fs::create_symlink(fs::path(src) / "resources" / name, tmp / "bundle" / name);
    auto info = kvn::plist::readFile(src + "/resources/Info.plist");
    kvn::Dict d = info && info->isDict() ? info->asDict() : kvn::Dict{};
    d["KVNCatalogueServerURL"] = kvn::Value("http://127.0.0.1:" + std::to_string(port) + "/");
    kvn::plist::writeFile((tmp / "bundle" / "Info.plist").string(), kvn::Value(d));
    kvn::paths::setBundle((tmp / "bundle").string());
    kvn::paths::setHome((tmp / "home").string());
    kvn::strings::reload();

    // The launch, timed from here (the demo's own start is not the app's).
    const auto t0 = Clock::now();
    kvn::host::HeadlessHost host;
    auto delegate = std::make_shared<kvn::KalvetrinAppDelegate>();
    bool loaded = false;
    delegate->setInterfaceLoadedHandler([&] { loaded = true; });
    kvn::wireApplication(delegate);
    kvn::ui::Application::shared().setDelegate(delegate);
    kvn::ui::Application::shared().launch();
    while (!loaded && Clock::now() - t0 < std::chrono::seconds(30)) {
        host.advance(0.02);   // virtual time: the panel's animation costs no wall time
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    host.render();
    const double launch = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!loaded) {
        std::fprintf(stderr, "the tab bar did not come up\n");
        kill(demo, SIGTERM);
        return 1;
    }

    // Idle: the list screens settled, nothing happening.
    for (int i = 0; i < 20; ++i) {
        host.advance(0.25);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("process start to main:          %7.1f ms\n", ageAtMain * 1000);
    std::printf("launch to tab bar shown:        %7.1f ms (animations excluded)\n", launch * 1000);
    std::printf("process start to tab bar shown: %7.1f ms\n", (ageAtMain + launch) * 1000);
    std::printf("idle resident memory:           %7ld kB (peak %ld kB)\n", statusKb("VmRSS"), statusKb("VmHWM"));

    kill(demo, SIGTERM);
    waitpid(demo, nullptr, 0);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    std::fflush(stdout);
    std::_Exit(0);   // the core and its managers live for the process
}
