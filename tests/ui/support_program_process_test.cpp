// The process tests' way of following a started program: a wait must not
// call a program that has ended "still running" because the end came while
// the wait was looking.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/ui/support/ProgramOnScreen.h"

namespace {

using kvn::test::onscreen::ProgramProcess;

// A child that ends when its pipe is closed; the test holds the other end.
struct Child {
    pid_t pid = -1;
    int release = -1;
    Child() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[1]);
            char c;
            (void)!read(fds[0], &c, 1);
            _exit(0);
        }
        close(fds[0]);
        release = fds[1];
    }
    ~Child() {
        if (release >= 0) close(release);
    }
    // Lets it end and waits until it has, leaving it to be reaped.
    void endNow() {
        close(release);
        release = -1;
        siginfo_t info{};
        waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    }
};

// The end comes while the condition is asked: the condition saw the program
// alive, and the program has ended by the time the wait looks at it.
TEST(ProgramProcess, AWaitForTheEndSeesAnEndThatCameWhileTheConditionWasAsked) {
    Child child;
    ASSERT_GT(child.pid, 0);
    ProgramProcess program;
    program.started(child.pid);
    bool first = true;
    const bool ended = program.waitFor([&] {
        const bool gone = program.ended();
        if (!gone && first) {
            first = false;
            child.endNow();
        }
        return gone;
    });
    EXPECT_TRUE(ended) << "an ended program was reported as still running";
    EXPECT_EQ("", program.howItEnded());
}

// Any other condition still fails once the program has ended without it.
TEST(ProgramProcess, AWaitForSomethingElseStopsAtTheEnd) {
    Child child;
    ASSERT_GT(child.pid, 0);
    ProgramProcess program;
    program.started(child.pid);
    child.endNow();
    EXPECT_FALSE(program.waitFor([] { return false; }));
    EXPECT_TRUE(program.ended());
}

}  // namespace
