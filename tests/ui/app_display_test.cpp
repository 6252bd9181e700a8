// The built program started the way a user starts it: from a terminal with
// no display it says one line and ends at once, having created nothing; with
// a video driver asked for (as the tests and the Xvfb run do) it runs, and
// SIGTERM and SIGINT end it through the quit path. Each run gets its own
// home and XDG folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string program() {
    // This test's executable lives in <build>/tests/ui.
    return (fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "app" / "kalvetrin").string();
}

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every file and folder below root.
std::vector<std::string> entriesBelow(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(it->path().string());
    return out;
}

// One run of the program with exactly the given environment (nothing
// inherited), stdout and stderr into log.
class ProgramRun {
public:
    ProgramRun(const std::vector<std::string>& env, const std::string& log) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        std::string exe = program();
        std::vector<char*> argv{exe.data(), nullptr};
        std::vector<std::string> envCopy = env;
        std::vector<char*> envp;
        for (auto& e : envCopy) envp.push_back(e.data());
        envp.push_back(nullptr);
        started_ = Clock::now();
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ProgramRun() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // The exit status once the program has ended within seconds; -1 if it
    // is still running, -2 if it died of a signal.
    int waitExit(double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (!status_) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
                ended_ = Clock::now();
                break;
            }
            if (Clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return *status_;
    }
    double secondsRun() const { return std::chrono::duration<double>(ended_ - started_).count(); }
    void signal(int sig) { kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    Clock::time_point started_, ended_;
};

struct Folders {
    kvn::test::TempDir dir;
    kvn::test::TempDir logs;
    std::string home() const { return dir.file("home"); }
    std::vector<std::string> env(const std::vector<std::string>& extra) const {
        fs::create_directories(home());
        std::vector<std::string> e = {"PATH=/usr/bin:/bin", "HOME=" + home(), "XDG_DATA_HOME=" + dir.file("data"),
                                      "XDG_CONFIG_HOME=" + dir.file("config"), "XDG_CACHE_HOME=" + dir.file("cache")};
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    }
    std::string settings() const { return dir.file("data/kalvetrin/Documents/.data/sets.plist"); }
};

struct NoDisplayCase {
    const char* name;
    std::vector<std::string> env;
};

class WithoutADisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(WithoutADisplay, SaysSoInOneLineAndEndsAtOnceCreatingNothing) {
    ASSERT_TRUE(fs::exists(program())) << program();
    Folders f;
    const std::string log = f.logs.file("out.log");
    ProgramRun run(f.env(GetParam().env), log);
    ASSERT_TRUE(run.started());
    const int status = run.waitExit(60);
    const std::string out = readFile(log);
    EXPECT_GT(status, 0) << out;
    // "At once" means it never waits for a display: about 0.1 s quiet; the
    // bound leaves room for a machine busy starting processes.
    EXPECT_LT(run.secondsRun(), 10.0) << out;
    EXPECT_NE(std::string::npos, out.find("a display is needed")) << out;
    EXPECT_NE(std::string::npos, out.find("Xvfb")) << out;
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
    // Nothing but the empty home the test made.
    EXPECT_EQ(std::vector<std::string>{f.home()}, entriesBelow(f.dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, WithoutADisplay,
    ::testing::Values(NoDisplayCase{"EmptyEnvironment", {}},
                      // An X display that is not there (no server on :97).
                      NoDisplayCase{"UnreachableX11Display", {"DISPLAY=:97"}},
                      NoDisplayCase{"EmptyDisplayVariables", {"DISPLAY=", "WAYLAND_DISPLAY="}}),
    [](const auto& info) { return std::string(info.param.name); });

// With the offscreen driver asked for, the program runs until a signal ends
// it through the quit path (the settings are saved on the way out) with
// status 0. The run has no session bus (as in CI): the program says once that
// the desktop's media controls are off, and runs as it would otherwise.
class AskedForOffscreen : public ::testing::TestWithParam<int> {};

TEST_P(AskedForOffscreen, RunsAndASignalQuitsItInOrder) {
    ASSERT_TRUE(fs::exists(program())) << program();
    Folders f;
    const std::string log = f.logs.file("out.log");
    // No bus address, and no bus in the runtime folder.
    ProgramRun run(f.env({"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_RUNTIME_DIR=" + f.logs.path()}), log);
    ASSERT_TRUE(run.started());
    // Launched: the core has written its settings.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(f.settings()) && Clock::now() < end && run.waitExit(0.05) == -1) {
    }
    ASSERT_TRUE(fs::exists(f.settings())) << readFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(-1, run.waitExit(0)) << "ended by itself: " << readFile(log);
    fs::remove(f.settings());   // the quit path writes it again
    run.signal(GetParam());
    EXPECT_EQ(0, run.waitExit(10)) << readFile(log);
    const std::string sets = readFile(f.settings());
    EXPECT_NE(std::string::npos, sets.find("lastStation")) << readFile(log);
    const std::string out = readFile(log);
    size_t said = 0;
    for (size_t at = 0; (at = out.find("Desktop media controls are off", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(1u, said) << out;
}

INSTANTIATE_TEST_SUITE_P(Signals, AskedForOffscreen, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

}  // namespace
