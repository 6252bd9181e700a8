// The README's run command on a machine without a display: it starts the
// demo catalogue and the application under Xvfb, saves a screenshot and ends
// cleanly. Runs with its own home and cache folders, and in a network
// namespace of its own where the machine allows it, so the catalogue port the
// application is built for (127.0.0.1:8480) is free whatever else runs here,
// a user's open demo included.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/graphics/Image.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// A fresh network namespace with its loopback up: the command sees no other
// process's ports. Empty when this machine does not allow one (not root).
std::string ownNetworkPrefix() {
    static const std::string prefix = [] {
        if (std::system("unshare -n sh -c 'ip link set lo up' >/dev/null 2>&1") != 0) return std::string();
        return std::string("unshare -n sh -c 'ip link set lo up && exec \"$0\" \"$@\"' ");
    }();
    return prefix;
}

bool catalogueportHeldHere() {
    return std::system("python3 -c \"import socket,sys\ns=socket.socket()\ntry:\n s.bind(('127.0.0.1',8480))\n"
                       "except OSError:\n sys.exit(1)\" >/dev/null 2>&1") != 0;
}

struct RunCommand {
    kvn::test::TempDir dir;
    // This test's executable lives in <build>/tests/ui.
    fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
    std::string log = dir.file("run.log");

    // `inner` runs in the same namespace just before the run command
    // (for example something that holds the catalogue port).
    int run(const std::string& shot, const std::string& inner = "") {
        const std::string script = dir.file("run-inner.sh");
        if (FILE* f = std::fopen(script.c_str(), "w")) {
            const std::string text = inner + "\nenv -u DISPLAY -u WAYLAND_DISPLAY HOME='" + dir.path() +
                                     "' XDG_DATA_HOME='" + dir.file("data") + "' XDG_CACHE_HOME='" +
                                     dir.file("cache") + "' KVN_BUILD_DIR='" + build.string() +
                                     "' KVN_RUN_SECONDS=6 KVN_SCREENSHOT='" + shot +
                                     "' timeout 300 bash scripts/run.sh\n"
                                     "status=$?\nkill $(jobs -p) 2>/dev/null\nexit $status\n";
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        const std::string cmd = "cd '" + std::string(KVN_SOURCE_DIR) + "' && " + ownNetworkPrefix() + "bash '" +
                                script + "' >'" + log + "' 2>&1";
        return std::system(cmd.c_str());
    }
    std::string output() const { return readAll(log); }
};

}  // namespace

TEST(AppRunCommand, WithoutADisplayItRunsUnderXvfbAndLeavesAScreenshot) {
    if (geteuid() != 0 && std::system("command -v xvfb-run >/dev/null") != 0) GTEST_SKIP() << "xvfb-run missing";
    if (ownNetworkPrefix().empty() && catalogueportHeldHere())
        GTEST_SKIP() << "127.0.0.1:8480 is held and this machine allows no network namespace";
    RunCommand rc;
    const std::string shot = rc.dir.file("shot.png");
    const int status = rc.run(shot);
    const std::string out = rc.output();
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(0, WEXITSTATUS(status)) << out;
    EXPECT_NE(std::string::npos, out.find("no display")) << out;
    auto img = kvn::Image::fromFile(shot);
    ASSERT_TRUE(img) << out;
    EXPECT_EQ(640, img->width());
    EXPECT_EQ(960, img->height());
    // This run's demo catalogue went with it (it is the one caching in this
    // test's folder; a user's own demo may well be running beside it).
    const std::string mine = "pgrep -f 'demo_catalogue[.]py .*" + rc.dir.file("cache") + "' >/dev/null";
    EXPECT_NE(0, std::system(mine.c_str()));
}

// A second run while the first is open cannot take the catalogue port: it
// says why in one line and ends, without starting the application.
TEST(AppRunCommand, WhileAnotherRunHoldsTheCataloguePortItSaysWhyInOneLine) {
    if (ownNetworkPrefix().empty()) GTEST_SKIP() << "this machine allows no network namespace";
    RunCommand rc;
    const std::string shot = rc.dir.file("shot.png");
    // A listener on the port, in the run's own namespace, for as long as the run lasts.
    const std::string held = rc.dir.file("held");
    const std::string holder =
        "python3 -c 'import socket,time\ns=socket.socket()\ns.bind((\"127.0.0.1\",8480))\ns.listen()\n"
        "print(\"held\",flush=True)\ntime.sleep(600)' >'" + held + "' &\n"
        "for _ in $(seq 1200); do [ -s '" + held + "' ] && break; sleep 0.05; done\n";
    const int status = rc.run(shot, holder);
    const std::string out = rc.output();
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_NE(0, WEXITSTATUS(status)) << out;
    EXPECT_FALSE(fs::exists(shot)) << out;
    // The build's own lines aside, the run says one thing: why.
    int runLines = 0;
    size_t at = 0;
    while ((at = out.find("run: ", at)) != std::string::npos) {
        ++runLines;
        at += 5;
    }
    EXPECT_EQ(1, runLines) << out;
    EXPECT_NE(std::string::npos, out.find("run: cannot start the demo catalogue: 127.0.0.1:8480 is already in use"))
        << out;
}
