// Opening the web-management screen of the built program while the DNS
// server never answers: the window keeps answering, and the screen shows the
// address of the network that carries the default route.
//
// Each run has a network and a mount namespace of its own (`unshare -mn`):
// loopback, a first network without the default route (a container bridge
// or a VPN can come first in the interface list), then the one that carries
// it (10.77.0.2, what the program counts as Wi-Fi); /etc/resolv.conf,
// /etc/nsswitch.conf and /etc/hosts are replaced inside it, so the program's
// "<host name>.local" goes to a DNS server on 127.0.0.1 that reads questions
// and never answers (resolver timeout 30 s). The program runs under Xvfb
// against the demo catalogue, as in the quit test; the Settings tab and the
// "Web management" row are tapped with synthetic X input.
//
// From the tap on, the window gets a window manager's _NET_WM_PING every
// 50 ms: the program answers it from its event loop, so a main loop held by
// the look-up shows as a late answer. Each answer must come within 2 s.
// The screen's final text is the one that holds still, every ping answered,
// for as long as the program waits for the look-up plus a ping's bound: no
// text before the address lasts that long, on a loaded machine either. It
// is compared with what a run whose name resolves to 10.77.0.2 (a hosts-file
// entry) shows, it must not appear before the program's wait is over, and
// the site must answer on 10.77.0.2:8080. The text shown while the look-up
// waits is recorded when it is caught, not required: a slow machine may
// spend the whole wait sliding the screen in (the web tests follow that
// text on a clock of their own). Then the window is closed while the
// look-up still waits for the DNS server: the program must end at once,
// with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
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
#include <string>
#include <thread>
#include <vector>

#include "XSession.h"
#include "support/TempDir.h"
#include "tests/ui/support/ProgramOnScreen.h"
#include "web/WebManagementController.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace kvn::test::onscreen;

// The behaviour under test: the window answers within this while the
// look-up is stuck.
constexpr double kAnswerSeconds = 2;
// How long the screen waits for the look-up before it shows the default
// route's address.
constexpr double kProgramWaitSeconds = kvn::WebManagementController::kAddressWaitSeconds;
// A text is the screen's final one once it has held still this long: the
// wait's timer may fire as late as a held-up loop's answer to a ping.
constexpr double kFinalSeconds = kProgramWaitSeconds + kAnswerSeconds;
// How long a late answer is waited for, to say how long the window froze:
// longer than the resolver's 30 s.
constexpr double kFreezeSeconds = 45;
// How long the program may take to end once its window is closed: far less
// than the look-up still has to wait for the DNS server.
constexpr double kQuitSeconds = 15;
constexpr const char* kShownAddress = "10.77.0.2";

// Runs under `unshare -mn`: the networks, the name-service files, the silent
// DNS server and the demo catalogue (both end when the program has gone),
// then the program itself in place of the shell (so the test's child is the
// program, and the program is where the namespaces are).
// MODE "silent": the name goes to the silent DNS server; "answered": the
// hosts file resolves it to 10.77.0.2.
const std::string kRunScript = std::string(R"SH(set -u
W="$1"; SRC="$2"; CACHE="$3"; MODE="$4"; APP="$5"; DISP="$6"
shift 6
ip link set lo up || exit 97
# A dummy device, or one end of a veth pair where there are none (its other
# end up too, so the link has a carrier).
netdev() {
  if ! ip link add "$1" type dummy 2>/dev/null; then
    ip link add "$1" type veth peer name "$1p" || return 1
    ip link set "$1p" up || return 1
  fi
  ip addr add "$2" dev "$1" && ip link set "$1" up
}
netdev n0 172.31.99.2/24 || exit 96
netdev d0 10.77.0.2/24 || exit 96
ip route add default via 10.77.0.1 dev d0 || exit 96

printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:1\n' >"$W/resolv.conf"
printf 'hosts: files dns\n' >"$W/nsswitch.conf"
printf '127.0.0.1 localhost\n' >"$W/hosts"
[ "$MODE" = answered ] && printf '10.77.0.2 %s.local\n' "$(uname -n)" >>"$W/hosts"
for f in resolv.conf nsswitch.conf hosts; do mount --bind "$W/$f" "/etc/$f" || exit 95; done
# No name-service cache daemon of the host's answers for us.
[ -d /run/nscd ] && mount -t tmpfs none /run/nscd

python3 - "$W/dns.log" "$$" >"$W/dns.err" 2>&1 <<'PY' &
import os, socket, sys
log, watched = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
s.settimeout(0.5)
open(log + ".ready", "w").close()
while True:
    try:
        data, _ = s.recvfrom(4096)
    except socket.timeout:
        try:
            os.kill(watched, 0)
        except OSError:
            break
        continue
    # The question's name: length-prefixed labels after the 12-byte header.
    labels, i = [], 12
    while i < len(data) and data[i]:
        labels.append(data[i + 1:i + 1 + data[i]].decode("ascii", "replace"))
        i += 1 + data[i]
    with open(log, "a") as f:
        f.write(".".join(labels) + "\n")
PY
for _ in $(seq 1 2400); do [ -e "$W/dns.log.ready" ] && break; sleep 0.025; done
[ -e "$W/dns.log.ready" ] || exit 94
)SH") + kStartDemoCatalogueScript + kExecProgramScript;

using kvn::xsession::Pixels;
using kvn::xsession::Rgb;
using kvn::xsession::spawn;
using kvn::xsession::VirtualDisplay;
using kvn::xsession::XClient;

constexpr Spot kWebPicture{176, 109};         // the web screen's picture: an amber bar on the monitor
// The web screen's text block (its frame, 64 points below the screen's top).
constexpr int kTextLeft = 23, kTextTop = 64 + 218, kTextWidth = 274, kTextHeight = 154;

bool isAmber(const Rgb& p) { return p.r > 180 && p.g > 100 && p.g < 200 && p.b < 110; }

using Region = std::vector<int>;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// One run of the program, from its start to its end.
class ProgramRun {
public:
    ProgramRun(const std::string& display, const fs::path& cache, const fs::path& script, const std::string& mode)
        : x_(display), win_(x_, -1) {
        proc_.started(spawn({"unshare", "-mn", "--propagation", "private", "bash", script.string(), dir_.path(),
                             KVN_SOURCE_DIR, cache.string(), mode, (buildDir() / "app" / "kalvetrin").string(), display}));
        // unshare, bash and env each run the next in their place: the pid is the program's.
        win_ = kvn::xsession::ProgramWindow(x_, proc_.pid());
    }

    // Opens the Settings tab; "" when done, else what went wrong.
    std::string openSettings() {
        if (proc_.pid() <= 0) return "cannot start unshare";
        if (!x_.ok()) return "cannot open the display";
        if (!waitFor([&] { return win_.current() != 0; })) return "no window";
        if (!waitFor([&] { return is(kSettingsTabIcon, isGrey) || is(kSettingsTabIcon, isBlue); }))
            return "no tab bar";
        if (!tapUntil(kSettingsTab, [&] { return is(kSettingsTabIcon, isBlue); })) return "the settings did not open";
        return "";
    }

    // What the tap on the "Web management" row led to.
    struct Visit {
        std::string failure;                 // "" when the screen settled on its final text
        double slowestAnswer = 0;            // seconds, of every ping
        int pings = 0;
        std::optional<double> frozeFor;      // a late answer's delay (none: it never came)
        bool froze = false;
        std::optional<Region> waiting;       // the last text that settled before the final one, if one did
        double waitingAfter = 0;             // seconds from the first tap to its first read
        std::optional<Region> final;         // the text that held still for kFinalSeconds
        double shownAfter = 0;               // seconds from the first tap to its first read
    };

    // Taps the row (again, when the tap came while the screen was moving),
    // pinging the window all along, until a text has held still on the
    // screen for kFinalSeconds. The text before it, if two reads in a row
    // agreed on one, is kept as the waiting text, and the window as it showed
    // it saved to waitingShot.
    Visit visitWebManagement(const fs::path& waitingShot = {}) {
        Visit v;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(kStepSeconds);
        std::optional<Clock::time_point> firstTap;
        double wait = 1;
        auto nextTap = start;
        // The text on screen: since its first read, how many reads in a row
        // showed it, and the window then.
        struct Held {
            Region text;
            Clock::time_point since;
            int reads;
            Pixels shot;
        };
        std::optional<Held> held, before;
        // A read that differs, fails or misses the screen ends the hold; a
        // text two reads agreed on is kept as the one before.
        auto drop = [&] {
            if (held && held->reads >= 2) before = std::move(held);
            held.reset();
        };
        while (Clock::now() < end && !ended()) {
            if (!screenShown() && Clock::now() >= nextTap) {
                if (!firstTap) firstTap = Clock::now();
                win_.click(kWebManagementRow.x, kWebManagementRow.y);
                nextTap = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
                wait *= 2;
            }
            const auto answered = x_.ping(win_.current(), kAnswerSeconds);
            ++v.pings;
            if (!answered) {
                v.froze = true;
                // How long the window stayed unresponsive.
                if (auto late = x_.ping(win_.current(), kFreezeSeconds)) v.frozeFor = kAnswerSeconds + *late;
                char what[96];
                std::snprintf(what, sizeof what, "the window did not answer a ping within %.0f s", kAnswerSeconds);
                v.failure = what;
                return v;
            }
            v.slowestAnswer = std::max(v.slowestAnswer, *answered);
            std::optional<Pixels> px;
            if (screenShown()) px = x_.pixels(win_.current(), 320, 480);
            // Taken after the read: never earlier than what it saw.
            const auto at = Clock::now();
            if (!px) {
                drop();
            } else if (Region now = text(*px); held && held->text == now) {
                ++held->reads;
                if (secondsBetween(held->since, at) >= kFinalSeconds) {
                    const auto tapped = firstTap.value_or(start);
                    v.final = std::move(held->text);
                    v.shownAfter = secondsBetween(tapped, held->since);
                    if (before) {
                        v.waiting = std::move(before->text);
                        v.waitingAfter = secondsBetween(tapped, before->since);
                        if (!waitingShot.empty()) before->shot.savePpm(waitingShot.string());
                    }
                    return v;
                }
            } else {
                drop();
                held = Held{std::move(now), at, 1, std::move(*px)};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        v.failure = ended() ? "the program ended" : "the screen did not settle on its text";
        return v;
    }

    // The site's answer on the shown address, from inside the run's network.
    std::string siteStatus() {
        const std::string cmd = "nsenter -t " + std::to_string(proc_.pid()) + " -n curl -s -o /dev/null -m 20 -w '%{http_code}' http://" +
                                std::string(kShownAddress) + ":8080/ 2>/dev/null";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[64];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        return out;
    }

    // Closes the window as a window manager does; "" for an exit with
    // status 0 within bound seconds, else how the program ended.
    std::string closeAndWait(double bound, double& took) {
        win_.close();
        const auto start = Clock::now();
        const bool gone = waitFor([&] { return ended(); }, bound);
        took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!gone) return "still running " + std::to_string(int(bound)) + " s after its window was closed";
        return proc_.howItEnded();
    }

    std::string dnsQuestions() const { return readFile(fs::path(dir_.path()) / "dns.log"); }
    std::string log() const {
        return readFile(fs::path(dir_.path()) / "app.log") + "--- demo catalogue:\n" +
               readFile(fs::path(dir_.path()) / "demo.log") + "--- dns:\n" + readFile(fs::path(dir_.path()) / "dns.err");
    }
    std::string exitOfScript() {
        if (!ended()) return "";
        return "; the run had ended (status " + std::to_string(WEXITSTATUS(proc_.status())) + ")";
    }
    bool snapshot(const fs::path& path) { return win_.saveSnapshot(path.string()); }

private:
    bool ended() { return proc_.ended(); }
    bool waitFor(const std::function<bool()>& done, double seconds = kStepSeconds) { return proc_.waitFor(done, seconds); }
    bool tapUntil(Spot s, const std::function<bool()>& shown) { return proc_.tapUntil(win_, s, shown); }

    bool is(Spot s, bool (*colour)(const Rgb&)) {
        auto p = win_.pixel(s.x, s.y);
        return p && colour(*p);
    }

    bool screenShown() { return is(kWebPicture, isAmber); }

    static Region text(const Pixels& px) {
        Region r;
        r.reserve(size_t(kTextWidth * kTextHeight));
        for (int y = kTextTop; y < kTextTop + kTextHeight; ++y)
            for (int x = kTextLeft; x < kTextLeft + kTextWidth; ++x) {
                const Rgb& p = px.at(x, y);
                r.push_back((p.r << 16) | (p.g << 8) | p.b);
            }
        return r;
    }

    kvn::test::TempDir dir_;
    XClient x_;
    kvn::xsession::ProgramWindow win_;
    ProgramProcess proc_;
};

TEST(WebManagementProcess, WindowAnswersWhileTheDnsServerNeverDoesAndShowsTheDefaultRoutesAddress) {
    if (geteuid() != 0 || !commandWorks("unshare -mn --propagation private true"))
        GTEST_SKIP() << "needs root for a network and a mount namespace";
    if (!commandWorks("command -v Xvfb")) GTEST_SKIP() << "Xvfb missing";
    if (!commandWorks("command -v nsenter") || !commandWorks("command -v curl")) GTEST_SKIP() << "nsenter or curl missing";
    ASSERT_TRUE(fs::exists(buildDir() / "app" / "kalvetrin"));
    kvn::xsession::prepareXlib();
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);

    kvn::test::TempDir scratch;
    const fs::path script = scratch.write("run.sh", kRunScript);
    const fs::path cache = demoCache();
    const fs::path shots = buildDir() / "tests" / "ui" / "web_address_shots";
    fs::create_directories(shots);
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

    // The look-up that never gets an answer.
    ProgramRun silent(display.name(), cache, script, "silent");
    std::string why = silent.openSettings();
    ASSERT_EQ(why, "") << why << silent.exitOfScript() << "\n" << silent.log();
    fs::remove(shots / "silent_dns_waiting.ppm");
    const auto visit = silent.visitWebManagement(shots / "silent_dns_waiting.ppm");
    silent.snapshot(shots / "silent_dns.ppm");
    std::printf("silent DNS: %d pings, slowest answer %.3f s; the address was shown %.2f s after the first tap\n",
                visit.pings, visit.slowestAnswer, visit.shownAfter);
    if (visit.waiting)
        std::printf("the text before it was first read %.2f s after the first tap\n", visit.waitingAfter);
    else
        std::printf("no text settled before the address (the screen was still coming in)\n");
    if (visit.froze && visit.frozeFor)
        std::printf("the window froze for %.1f s\n", *visit.frozeFor);
    else if (visit.froze)
        std::printf("the window froze for more than %.0f s\n", kFreezeSeconds);
    ASSERT_EQ(visit.failure, "") << silent.log();
    ASSERT_TRUE(visit.final);
    // The address comes no sooner than the program's wait: the look-up
    // never answers, so only the wait can have put it there.
    EXPECT_GE(visit.shownAfter, kProgramWaitSeconds)
        << "the final text was on screen " << visit.shownAfter << " s after the first tap (see " << shots.string() << ")";
    // The text caught before it is another: were it the final text (read,
    // lost for a read, read again), the address would have been on screen
    // sooner than the time above says.
    if (visit.waiting) {
        EXPECT_FALSE(*visit.waiting == *visit.final)
            << "the text before the final one, read " << visit.waitingAfter
            << " s after the first tap, is the final text (see " << shots.string() << ")";
    }
    // The question was the program's, and the DNS server got it.
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    const std::string name = std::string(host) + ".local";
    EXPECT_NE(silent.dnsQuestions().find(name), std::string::npos)
        << "the look-up of " << name << " never reached the DNS server: " << silent.dnsQuestions();
    EXPECT_EQ(silent.siteStatus(), "200");
    double took = 0;
    why = silent.closeAndWait(kQuitSeconds, took);
    EXPECT_EQ(why, "") << silent.log();
    std::printf("the program ended %.2f s after its window was closed\n", took);

    // The same screen when the name resolves to the default route's address.
    ProgramRun answered(display.name(), cache, script, "answered");
    why = answered.openSettings();
    ASSERT_EQ(why, "") << why << answered.exitOfScript() << "\n" << answered.log();
    const auto reference = answered.visitWebManagement();
    answered.snapshot(shots / "answered.ppm");
    ASSERT_EQ(reference.failure, "") << answered.log();
    ASSERT_TRUE(reference.final);
    EXPECT_TRUE(*reference.final == *visit.final)
        << "the screen does not show " << kShownAddress << " (see " << shots.string() << ")";
    EXPECT_EQ(answered.dnsQuestions().find(name), std::string::npos) << "the hosts file was not used";
    EXPECT_EQ(answered.closeAndWait(kStepSeconds, took), "") << answered.log();
}

}  // namespace
