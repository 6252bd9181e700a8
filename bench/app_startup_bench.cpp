// Start-up figures against the demo catalogue (tools/demo-catalogue):
//   - process start to the tab bar shown: the age of this process when main
//     begins, plus the launch (core, splash, managers, categories load over
//     loopback HTTP, favourites, interface, first rendered frame) on the
//     headless host, whose virtual clock skips the splash panel's own
//     expansion animation;
//   - resident memory of the idle application after the launch (VmRSS and
//     the peak VmHWM).
// A plain main; run by hand: build-*/bench/app_startup_bench
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/AppCore.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/host/HeadlessHost.h"
#include "platform/ui/Application.h"
#include "app/AppWiring.h"
#include "ui/KalvetrinAppDelegate.h"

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

}  // namespace

int main() {
    const double ageAtMain = processAge();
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
        execlp("python3", "python3", (src + "/tools/demo-catalogue/demo_catalogue.py").c_str(), "--port", "0",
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
