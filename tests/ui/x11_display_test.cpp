// The virtual displays the tests and benchmarks make: a display number is
// the caller's alone on this machine, whatever network namespace its server
// runs in, until the caller ends it.
//
// Why namespaces matter: an X server listens on an abstract socket, which
// belongs to the network namespace, and on the path /tmp/.X11-unix/X<n>,
// which every namespace shares. Programs in a namespace of their own reach
// their server through the path; two servers on one number in two
// namespaces share it, and the first to end removes it under the other.
// So the displays here are made in new namespaces (forked children that
// unshare) beside one in the machine's, and reached from yet another.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "XSession.h"

namespace {

using kvn::xsession::VirtualDisplay;

bool commandWorks(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Whether this process may make network namespaces (root, and a kernel and
// container that allow it), tried in a child so this one keeps its own.
bool canUnshareNetwork() {
    if (geteuid() != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A line from fd, waiting for it at most timeoutMs in all (a hung child
// fails the test instead of hanging it). Empty on end of file or time-out.
std::string readLine(int fd, int timeoutMs = 120000) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return line;
        char c;
        if (read(fd, &c, 1) != 1 || c == '\n') return line;
        line += c;
    }
}

// Whether a client in a network namespace of its own (so through the path
// socket only, as the programs under test connect) opens the display.
bool reachableFromAnotherNamespace(const std::string& display) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(2);
        Display* d = XOpenDisplay(display.c_str());
        if (!d) _exit(1);
        XCloseDisplay(d);
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A forked child in a new network namespace that makes a display when told
// to go, says its name, and ends it when told to (or when this process
// goes: its end of the pipe closes).
class DisplayInNamespace {
public:
    // others: the children made before, whose pipe ends this child must not
    // keep open (an end it kept would hide that child's end of file).
    explicit DisplayInNamespace(const std::vector<DisplayInNamespace*>& others) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            for (auto* o : others) o->closeEnds();
            close(toChild[1]);
            close(fromChild[0]);
            // A parent that has gone makes the write below fail rather than
            // end this child before its display is ended.
            signal(SIGPIPE, SIG_IGN);
            const bool own = unshare(CLONE_NEWNET) == 0;
            if (write(fromChild[1], own ? "ns\n" : "no\n", 3) != 3 || !own) _exit(1);
            char c;
            if (read(toChild[0], &c, 1) != 1) _exit(1);   // the go
            {
                // Every way out leaves this scope first: the server must not
                // outlive the child.
                VirtualDisplay display;
                const std::string line = display.name() + "\n";
                if (write(fromChild[1], line.data(), line.size()) == ssize_t(line.size()))
                    while (read(toChild[0], &c, 1) == 1) {}   // until told to end
            }
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
        if (pid_ > 0) inNamespace_ = readLine(from_) == "ns";
    }
    ~DisplayInNamespace() { end(); }
    DisplayInNamespace(const DisplayInNamespace&) = delete;
    DisplayInNamespace& operator=(const DisplayInNamespace&) = delete;

    bool inNamespace() const { return inNamespace_; }
    void go() {
        if (to_ >= 0 && write(to_, "g", 1) != 1) closeEnds();
    }
    // The display's name once made; empty when it did not start.
    std::string name() { return readLine(from_); }
    // Ends the display and waits until its server has gone.
    void end() {
        closeEnds();
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    void closeEnds() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        to_ = from_ = -1;
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool inNamespace_ = false;
};

TEST(VirtualDisplays, MadeAtOnceInDifferentNetworkNamespacesGetDifferentNumbersAndOutliveEachOther) {
    if (!canUnshareNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    if (!commandWorks("command -v Xvfb")) GTEST_SKIP() << "Xvfb missing";

    // Two children in namespaces of their own and this process in the
    // machine's, all three making a display at the same moment.
    DisplayInNamespace first({});
    DisplayInNamespace second({&first});
    ASSERT_TRUE(first.inNamespace());
    ASSERT_TRUE(second.inNamespace());
    first.go();
    second.go();
    VirtualDisplay here;
    const std::string one = first.name(), two = second.name();
    ASSERT_FALSE(here.name().empty()) << "Xvfb did not start";
    ASSERT_FALSE(one.empty()) << "Xvfb did not start in a namespace";
    ASSERT_FALSE(two.empty()) << "Xvfb did not start in a namespace";
    EXPECT_NE(one, two);
    EXPECT_NE(here.name(), one);
    EXPECT_NE(here.name(), two);
    ASSERT_TRUE(reachableFromAnotherNamespace(one)) << one;
    ASSERT_TRUE(reachableFromAnotherNamespace(two)) << two;

    // Ending one takes nothing from the others.
    first.end();
    EXPECT_TRUE(reachableFromAnotherNamespace(two)) << two << " after " << one << " ended";
    EXPECT_TRUE(reachableFromAnotherNamespace(here.name())) << here.name() << " after " << one << " ended";
    second.end();
    EXPECT_TRUE(reachableFromAnotherNamespace(here.name())) << here.name() << " after " << two << " ended";
}

TEST(VirtualDisplays, AServerStartedInAnotherNamespaceCannotTakeADisplaysNumber) {
    if (!canUnshareNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    if (!commandWorks("command -v Xvfb")) GTEST_SKIP() << "Xvfb missing";

    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    // Any X server asked for the same number, here one in a namespace of its
    // own (where the number's abstract socket is free), must refuse it.
    // -sigstop: it stops itself once it serves, an event to wait for.
    const pid_t intruder = kvn::xsession::spawn(
        {"unshare", "-n", "Xvfb", display.name(), "-sigstop", "-nolisten", "tcp"}, -1, true);
    ASSERT_GT(intruder, 0);
    int status = 0;
    ASSERT_EQ(intruder, waitpid(intruder, &status, WUNTRACED));
    if (WIFSTOPPED(status)) {
        // Ended as it ends itself, so it leaves no lock behind.
        kill(intruder, SIGTERM);
        kill(intruder, SIGCONT);
        waitpid(intruder, nullptr, 0);
    }
    EXPECT_FALSE(WIFSTOPPED(status)) << "a second server took " << display.name();
    EXPECT_TRUE(reachableFromAnotherNamespace(display.name())) << display.name();
}

TEST(VirtualDisplays, AServerThatCannotStartIsToldFromATakenNumber) {
    if (!commandWorks("command -v Xvfb")) GTEST_SKIP() << "Xvfb missing";
    // A screen Xvfb refuses: no number would help, so none is tried after
    // the first, and the message says what the server said.
    VirtualDisplay display("not-a-screen");
    EXPECT_TRUE(display.name().empty());
    EXPECT_NE(std::string::npos, display.error().find("cannot start")) << display.error();
    EXPECT_NE(std::string::npos, display.error().find("not-a-screen")) << display.error();
}

// A lock file another display left on a number: planted by the test on a
// free number of the displays' range (made with O_EXCL, so never over a
// lock someone holds), and removed at the end when it is still as planted.
class PlantedLock {
public:
    explicit PlantedLock(const std::string& text) : text_(text) {
        std::random_device random;
        const int start = int(random() % unsigned(VirtualDisplay::kNumbers));
        for (int i = 0; i < VirtualDisplay::kNumbers && number_ < 0; ++i) {
            const int n = VirtualDisplay::kFirstNumber + (start + i) % VirtualDisplay::kNumbers;
            struct stat st;
            if (lstat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0 ||
                lstat(("/tmp/.tX" + std::to_string(n) + "-lock").c_str(), &st) == 0)
                continue;
            const int fd = open(path(n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0) continue;
            const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
            close(fd);
            if (written) number_ = n;
            else unlink(path(n).c_str());
        }
    }
    ~PlantedLock() {
        if (number_ >= 0 && asPlanted()) unlink(path(number_).c_str());
    }
    PlantedLock(const PlantedLock&) = delete;
    PlantedLock& operator=(const PlantedLock&) = delete;

    // -1 when no number was free.
    int number() const { return number_; }
    std::string contents() const {
        std::ifstream f(path(number_), std::ios::binary);
        std::ostringstream out;
        out << f.rdbuf();
        return f ? out.str() : std::string();
    }
    bool exists() const {
        struct stat st;
        return lstat(path(number_).c_str(), &st) == 0;
    }
    bool asPlanted() const { return exists() && contents() == text_; }

private:
    static std::string path(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
    std::string text_;
    int number_ = -1;
};

// A pid whose process has ended and been reaped.
pid_t pidOfAnEndedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string asXServersWriteIt(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", int(pid));
    return text;
}

// A lock naming a process that has gone is taken over; a lock naming one
// that lives, or that cannot be read as the X servers write it, is left
// alone and the number skipped.
TEST(VirtualDisplays, ALockIsTakenOverOnlyWhenItNamesAProcessThatHasGone) {
    if (!commandWorks("command -v Xvfb")) GTEST_SKIP() << "Xvfb missing";
    const pid_t ended = pidOfAnEndedProcess();
    struct Case {
        const char* what;
        std::string lock;
        bool takenOver;
    };
    const Case cases[] = {
        {"naming a process that has gone", asXServersWriteIt(ended), true},
        {"naming this live process", asXServersWriteIt(getpid()), false},
        {"naming a process that has gone, not right-aligned", std::to_string(ended) + "\n", false},
        {"naming a process that has gone, without its newline", asXServersWriteIt(ended).substr(0, 10), false},
        {"holding no pid", "    garbage\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlantedLock lock(c.lock);
        ASSERT_GE(lock.number(), 0) << "no free display number";
        const std::string planted = ":" + std::to_string(lock.number());
        {
            VirtualDisplay display("1024x768x24", lock.number());
            ASSERT_FALSE(display.name().empty()) << display.error();
            if (c.takenOver) {
                EXPECT_EQ(planted, display.name());
                // The lock now names the display's server, which lives.
                const std::string now = lock.contents();
                EXPECT_NE(c.lock, now);
                const pid_t owner = pid_t(std::atoi(now.c_str()));
                EXPECT_TRUE(owner > 0 && kill(owner, 0) == 0) << "the lock says \"" << now << "\"";
            } else {
                EXPECT_NE(planted, display.name());
                EXPECT_TRUE(lock.asPlanted()) << "the lock now says \"" << lock.contents() << "\"";
            }
        }
        // An ended display leaves no lock of its own behind.
        if (c.takenOver) {
            EXPECT_FALSE(lock.exists());
        }
    }
}

}  // namespace
