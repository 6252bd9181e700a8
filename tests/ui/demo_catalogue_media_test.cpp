// The demo catalogue making its media into an empty cache, with a stand-in
// for ffmpeg first in PATH: however the making ends, by an ffmpeg that fails
// or by SIGTERM while several run, the demo leaves no temporary of its own
// in the (shared) cache and no ffmpeg of its own running.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts its output file as ffmpeg does and records its pid; then, when
// told to, fails for the first station's first file once four have
// recorded theirs, and otherwise runs until it is ended (as sleep, keeping
// its pid).
constexpr const char* kStandIn = R"SH(#!/bin/sh
for out; do :; done
echo partial >"$out"
: >"$KVN_STAND_IN_PIDS/$$"
case "$KVN_STAND_IN_MODE:$out" in
  fail:*st_101_128.mp3.tmp*)
    while [ "$(ls "$KVN_STAND_IN_PIDS" | wc -l)" -lt 4 ]; do sleep 0.01; done
    exit 1 ;;
esac
exec sleep 600
)SH";

// How many entries of a folder have a name containing part.
int countNamed(const fs::path& dir, const std::string& part) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(part) != std::string::npos) ++n;
    return n;
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Case {
    const char* what;
    const char* mode;     // the stand-in's
    bool terminate;       // SIGTERM once four run and their files exist
};

// For GoogleTest's messages about a parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class DemoMedia : public ::testing::TestWithParam<Case> {};

TEST_P(DemoMedia, LeavesNoTemporaryAndNoFfmpegRunning) {
    const Case& c = GetParam();
    kvn::test::TempDir dir;
    const fs::path bin = dir.file("bin"), pids = dir.file("pids"), cache = dir.file("cache");
    fs::create_directories(pids);
    fs::permissions(dir.write("bin/ffmpeg", kStandIn), fs::perms::owner_all);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) != 0) env.push_back(*e);
    env.push_back("PATH=" + bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    env.push_back("KVN_STAND_IN_PIDS=" + pids.string());
    env.push_back(std::string("KVN_STAND_IN_MODE=") + c.mode);
    std::vector<std::string> args{"python3", std::string(KVN_SOURCE_DIR) + "/tools/demo-catalogue/demo_catalogue.py",
                                  "--port", "0", "--cache", cache.string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t demo = -1;
    const int spawned = posix_spawnp(&demo, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(0, spawned) << "cannot start python3";

    // The stand-ins left running, ended here whatever the test found.
    struct EndLeftOvers {
        fs::path pids;
        ~EndLeftOvers() {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(pids, ec)) kill(pid_t(std::stol(e.path().filename())), SIGKILL);
        }
    } endLeftOvers{pids};

    if (c.terminate) {
        const bool running = waitFor([&] { return countNamed(pids, "") >= 4 && countNamed(cache, ".tmp") >= 4; }, 120);
        EXPECT_TRUE(running) << "four ffmpeg runs did not start";
        kill(demo, SIGTERM);
    }
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(demo, &status, WNOHANG) == demo; }, 120);
    if (!ended) {
        kill(demo, SIGKILL);
        waitpid(demo, &status, 0);
    }
    ASSERT_TRUE(ended) << "the demo did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "status " << status;

    EXPECT_EQ(0, countNamed(cache, ".tmp"));
    int started = 0;
    for (const auto& e : fs::directory_iterator(pids)) {
        ++started;
        const pid_t pid = pid_t(std::stol(e.path().filename()));
        EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "ffmpeg " << pid << " still runs";
    }
    EXPECT_GE(started, 4) << "the making did not get as far as four ffmpeg runs";
}

INSTANTIATE_TEST_SUITE_P(Ends, DemoMedia,
                         ::testing::Values(Case{"AnFfmpegThatFails", "fail", false},
                                           Case{"SIGTERM", "run", true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
