// The connection rule every catalogue request passes, on an injected
// reachability reading and the main loop's manual clock.
#include <gtest/gtest.h>

#include "core/AppCore.h"
#include "platform/foundation/Strings.h"
#include "support/CatalogueFixture.h"
#include "support/MainLoop.h"

namespace kvn {
namespace {

using test::CoreEnv;
using test::ManualMainClock;

// Reachability is decided first: the WWAN flag matters only when the network is reachable, so
// unreachable with WWAN set still gives None.
TEST(ConnectionRule, FlagsToStatus) {
    struct {
        bool reachable, wwan;
        ConnectionStatus status;
    } rows[] = {
        {false, false, ConnectionStatusNone},
        {false, true, ConnectionStatusNone},
        {true, false, ConnectionStatusWiFi},
        {true, true, ConnectionStatusCellular},
    };
    for (const auto& r : rows) {
        reachability::Flags f;
        f.reachable = r.reachable;
        f.isWWAN = r.wwan;
        EXPECT_EQ(AppCore::statusFromFlags(f), r.status);
    }
}

TEST(ConnectionRule, Table) {
    struct Row {
        const char* name;
        CoreMode mode;
        // The status the core has on record, and the one the next reading reports. A difference
        // between them is what the rule sees as a change.
        ConnectionStatus before, now;
        bool allowed, playing;
        bool answer;
        // Calls of the screen's pause/play toggle, not the resulting state.
        int pauses;
        bool retryTimer;
        bool alert;
    } rows[] = {
        {"offline passes without a reading", CoreModeOffline, ConnectionStatusCellular, ConnectionStatusCellular, false, true, true, 0, false, false},
        {"same status twice", CoreModeOnline, ConnectionStatusWiFi, ConnectionStatusWiFi, true, true, true, 0, false, false},
        {"change while nothing plays", CoreModeOnline, ConnectionStatusWiFi, ConnectionStatusNone, true, false, true, 0, false, false},
        {"change while playing", CoreModeOnline, ConnectionStatusWiFi, ConnectionStatusNone, true, true, true, 1, true, false},
        {"no connection at all is allowed", CoreModeOnline, ConnectionStatusNone, ConnectionStatusNone, false, false, true, 0, false, false},
        {"cellular allowed", CoreModeOnline, ConnectionStatusCellular, ConnectionStatusCellular, true, true, true, 0, false, false},
        {"cellular refused while playing", CoreModeOnline, ConnectionStatusCellular, ConnectionStatusCellular, false, true, false, 1, false, true},
        {"cellular refused, nothing plays", CoreModeOnline, ConnectionStatusWiFi, ConnectionStatusCellular, false, false, false, 0, false, true},
    };
    // Each row gets a fresh environment, because the stopped flag, the timers and the shown alerts
    // would otherwise leak into the next one.
    for (const auto& r : rows) {
        ManualMainClock clock;
        CoreEnv env;
        auto core = env.makeCore();
        env.setConnection(r.before);
        // Puts "before" on record. Without this step the change rows would be compared with
        // whatever status the core started with.
        core->updateConnectionStatus();
        core->setE3GAllowed(r.allowed);
        core->setMode(r.mode);
        env.screen->playing = r.playing;
        env.setConnection(r.now);
        // Taken after the set-up, so that readings made there do not count against the offline
        // row.
        int readingsBefore = env.readings();

        EXPECT_EQ(core->checkConnection(), r.answer) << r.name;
        // Main-loop work queued by the check has to run before its effects are counted.
        RunLoop::main().runPending();
        EXPECT_EQ(env.screen->pausePlayCalls.load(), r.pauses) << r.name;
        EXPECT_EQ(core->retryTimerRunning(), r.retryTimer) << r.name;
        // The listeners updater goes with the retry timer: both run after a change while playing
        // and in no other row.
        EXPECT_EQ(core->listenersUpdaterRunning(), r.retryTimer) << r.name;
        EXPECT_EQ(env.alerts->shown.size(), r.alert ? 1u : 0u) << r.name;
        // The flag follows the refusal and not the pause: in the last row nothing plays and
        // nothing is paused, yet it is set.
        EXPECT_EQ(core->stoppedWithNotAllowedConnection(), r.alert) << r.name;
        // Offline mode must answer before it looks at the network at all.
        if (r.mode == CoreModeOffline) { EXPECT_EQ(env.readings(), readingsBefore) << r.name; }
        if (r.alert) {
            const AlertRequest& a = env.alerts->shown[0];
            EXPECT_EQ(a.tag, 0);
            EXPECT_EQ(a.timeoutSeconds, 5);
            EXPECT_EQ(a.cancelButton, std::optional<std::string>("OK"));
            // Cancel is button 0 and "allow" is button 1, the numbers that the dismiss handler
            // receives in CellularAlertButtons.
            ASSERT_EQ(a.otherButtons.size(), 1u);
            EXPECT_EQ(a.otherButtons[0], strings::localized("alertButtonAllow"));
            EXPECT_EQ(a.title, strings::localized("alertHeader"));
            EXPECT_EQ(a.message, strings::localized("alertNotAllowedConnection"));
        }
    }
}

// The toggle count tells the story: 1 and 2 are the pauses after two changes, 3 is the single
// resume. A second timer would show up as a further call.
TEST(ConnectionRule, RetryTimerResumesOnceWhenUsableConnectionIsBack) {
    ManualMainClock clock;
    CoreEnv env;
    auto core = env.makeCore();
    core->updateConnectionStatus();   // Wi-Fi
    env.screen->playing = true;

    env.setConnection(ConnectionStatusNone);
    // Losing the connection pauses the stream but still answers true; only cellular that is not
    // allowed answers false.
    EXPECT_TRUE(core->checkConnection());
    EXPECT_EQ(env.screen->pausePlayCalls.load(), 1);
    // A second change while the timer runs does not add another timer.
    env.setConnection(ConnectionStatusCellular);
    // Cellular must be allowed at this point, so that the step counts as a change while playing
    // and not as a refusal with an alert.
    core->setE3GAllowed(true);
    env.screen->playing = true;   // something plays again
    EXPECT_TRUE(core->checkConnection());
    EXPECT_EQ(env.screen->pausePlayCalls.load(), 2);
    EXPECT_FALSE(env.screen->playing);
    // Withdrawn again, so that cellular is not a usable connection when the timer looks later.
    core->setE3GAllowed(false);

    // Still nothing usable: the timer keeps trying every 10 s.
    env.setConnection(ConnectionStatusNone);
    clock.advance(10);
    clock.advance(10);
    EXPECT_TRUE(core->retryTimerRunning());
    env.setConnection(ConnectionStatusCellular);   // cellular while not allowed: not usable
    clock.advance(10);
    EXPECT_TRUE(core->retryTimerRunning());
    // Three timer rounds have passed without touching the player.
    EXPECT_EQ(env.screen->pausePlayCalls.load(), 2);

    env.setConnection(ConnectionStatusWiFi);
    clock.advance(10);
    EXPECT_FALSE(core->retryTimerRunning());
    EXPECT_EQ(env.screen->pausePlayCalls.load(), 3);   // one resume
    EXPECT_TRUE(env.screen->playing);
    // Six more periods: a timer left running would toggle the player again and pause the resumed
    // stream.
    clock.advance(60);
    EXPECT_EQ(env.screen->pausePlayCalls.load(), 3);
}

// Resuming goes through the same toggle as pausing, so the retry must look at the playing state
// first; a blind call would pause the stream. The timer ends all the same.
TEST(ConnectionRule, RetryLeavesAStreamTheUserResumedAlone) {
    ManualMainClock clock;
    CoreEnv env;
    auto core = env.makeCore();
    core->updateConnectionStatus();
    env.screen->playing = true;
    env.setConnection(ConnectionStatusNone);
    core->checkConnection();
    EXPECT_FALSE(env.screen->playing);
    env.screen->playing = true;   // the user pressed play meanwhile
    env.setConnection(ConnectionStatusWiFi);
    clock.advance(10);
    EXPECT_FALSE(core->retryTimerRunning());
    EXPECT_TRUE(env.screen->playing);
    // Only the pause from the lost connection; the retry made no call.
    EXPECT_EQ(env.screen->pausePlayCalls.load(), 1);
}

// Drives the alert's dismiss handler directly with a button number, after a refusal has paused a
// playing stream.
TEST(ConnectionRule, CellularAlertButtons) {
    struct Row {
        const char* name;
        int button;
        bool userResumedMeanwhile;
        bool allowedAfter;
        bool playingAfter;
    } rows[] = {
        {"OK or the countdown leave cellular off", 0, false, false, false},
        {"allow resumes and permits cellular for this run", 1, false, true, true},
        {"allow does not pause a stream the user resumed", 1, true, true, true},
    };
    for (const auto& r : rows) {
        ManualMainClock clock;
        CoreEnv env;
        auto core = env.makeCore();
        core->setE3GAllowed(false);
        env.setConnection(ConnectionStatusCellular);
        // Something must be playing before the check, or there would be no stopped player for
        // "allow" to resume.
        env.screen->playing = true;
        EXPECT_FALSE(core->checkConnection()) << r.name;
        EXPECT_TRUE(core->playerWasStoppedWithNotAllowedConnection()) << r.name;
        ASSERT_EQ(env.alerts->shown.size(), 1u);
        // Set directly and not through the toggle, as if the stream had been started while the
        // alert was still up.
        if (r.userResumedMeanwhile) env.screen->playing = true;
        env.alerts->shown[0].onDismiss(r.button);
        EXPECT_EQ(core->E3GAllowed(), r.allowedAfter) << r.name;
        EXPECT_EQ(env.screen->playing.load(), r.playingAfter) << r.name;
        // "Allow" clears the flag, while OK leaves it set because the connection is still refused.
        EXPECT_EQ(core->stoppedWithNotAllowedConnection(), !r.allowedAfter) << r.name;
        // The file's entry keeps its value: the permission lasts for this run only.
        EXPECT_EQ(core->settingsSnapshot()["e3g_allowed"], Value(false)) << r.name;
        // The same cellular reading that was refused above now passes.
        if (r.allowedAfter) { EXPECT_TRUE(core->checkConnection()) << r.name; }
    }
}

TEST(ActivityCounter, IndicatorFollowsTheCounter) {
    ManualMainClock clock;
    CoreEnv env;
    // The counter is static and shared by the whole process, so the checks are relative to its
    // value at the start.
    int start = AppCore::networkActivityCount();
    AppCore::setNetworkIndicatorVisible(true);
    AppCore::setNetworkIndicatorVisible(true);
    // Two starts and one end leave one activity open, 1 + 1 - 1 = 1, so the indicator must stay on
    // until the second end.
    AppCore::setNetworkIndicatorVisible(false);
    // The shell's indicator is looked at only after the pending main-loop work has run.
    RunLoop::main().runPending();
    EXPECT_EQ(AppCore::networkActivityCount(), start + 1);
    EXPECT_TRUE(env.shell->indicatorVisible);
    AppCore::setNetworkIndicatorVisible(false);
    RunLoop::main().runPending();
    EXPECT_EQ(AppCore::networkActivityCount(), start);
    EXPECT_FALSE(env.shell->indicatorVisible);
}

}  // namespace
}  // namespace kvn
