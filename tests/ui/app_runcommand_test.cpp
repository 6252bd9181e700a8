// The README's run command on a machine without a display: it starts the
// demo catalogue and the application under Xvfb, saves a screenshot and ends
// cleanly. Runs with its own home and cache folders.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/graphics/Image.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

TEST(AppRunCommand, WithoutADisplayItRunsUnderXvfbAndLeavesAScreenshot) {
    if (geteuid() != 0 && std::system("command -v xvfb-run >/dev/null") != 0) GTEST_SKIP() << "xvfb-run missing";
    kvn::test::TempDir dir;
    // This test's executable lives in <build>/tests/ui.
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
    const std::string shot = dir.file("shot.png");
    const std::string log = dir.file("run.log");
    const std::string cmd =
        "cd '" + std::string(KVN_SOURCE_DIR) + "' && env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + dir.path() +
        "' XDG_DATA_HOME='" + dir.file("data") + "' XDG_CACHE_HOME='" + dir.file("cache") +
        "' KVN_BUILD_DIR='" + build.string() + "' KVN_RUN_SECONDS=6 KVN_SCREENSHOT='" + shot +
        "' timeout 100 bash scripts/run.sh >'" + log + "' 2>&1";
    int status = std::system(cmd.c_str());
    std::string out;
    if (FILE* f = std::fopen(log.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(0, WEXITSTATUS(status)) << out;
    EXPECT_NE(std::string::npos, out.find("no display")) << out;
    auto img = kvn::Image::fromFile(shot);
    ASSERT_TRUE(img) << out;
    EXPECT_EQ(640, img->width());
    EXPECT_EQ(960, img->height());
    // The demo catalogue went with the run.
    EXPECT_NE(0, std::system("pgrep -f 'demo_catalogue[.]py --watch-pid' >/dev/null"));
}
