// The now-playing strip shown again by a screen that covered the listening
// screen: only while a station plays, at once or on a later turn of the main
// loop, and not at all without a registered listening screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/UiHooks.h"
#include "platform/host/HeadlessHost.h"
#include "ui/widgets/NowPlayingStrip.h"

using namespace kvn;

namespace {

// The fake listening screen: the test sets playing by hand, and shown counts the calls that ask
// for the now-playing text. The other hooks do nothing, because the tests look at nothing else.
struct CountingScreen : ListeningScreenHooks {
    bool playing = false;
    int shown = 0;
    bool isPlayingNow() override { return playing; }
    void pausePlayAction() override {}
    std::shared_ptr<Station> station() override { return nullptr; }
    void setIsPlayingNow(bool p) override { playing = p; }
    void displayPlayPauseBttn() override {}
    void showNowPlayingString() override { ++shown; }
    void alertDismissed(int, int) override {}
};

class NowPlayingStripTest : public ::testing::Test {
protected:
    // The loop is drained while the screen is still registered, so nothing a test posted is left
    // for the next one. The registration lives outside this fixture and has to be cleared
    // separately.
    void TearDown() override {
        host.runPending();
        hooks::setListeningScreen(nullptr);
    }
    host::HeadlessHost host;
    std::shared_ptr<CountingScreen> screen = std::make_shared<CountingScreen>();
};

TEST_F(NowPlayingStripTest, ShownOnlyWhileAStationPlaysAtOnceOrPosted) {
    hooks::setListeningScreen(screen);
    struct Case {
        bool playing;
        NowPlayingStrip when;
        // Both numbers are totals since the counter was reset, so 1, 1 means shown at once and not
        // a second time by the loop, while 0, 1 means the loop turn did it.
        int shownAtOnce, shownAfterLoop;
    };
    const std::vector<Case> cases = {{true, NowPlayingStrip::AtOnce, 1, 1},
                                     {true, NowPlayingStrip::Posted, 0, 1},
                                     {false, NowPlayingStrip::AtOnce, 0, 0},
                                     {false, NowPlayingStrip::Posted, 0, 0}};
    for (const auto& c : cases) {
        screen->playing = c.playing;
        screen->shown = 0;
        showNowPlayingIfPlaying(c.when);
        EXPECT_EQ(c.shownAtOnce, screen->shown) << c.playing << int(c.when);
        host.runPending();
        EXPECT_EQ(c.shownAfterLoop, screen->shown) << c.playing << int(c.when);
    }
}

TEST_F(NowPlayingStripTest, NothingWithoutAListeningScreen) {
    hooks::setListeningScreen(nullptr);
    // With playing true, a count of 0 can come only from the missing registration.
    screen->playing = true;
    showNowPlayingIfPlaying(NowPlayingStrip::AtOnce);
    showNowPlayingIfPlaying(NowPlayingStrip::Posted);
    host.runPending();
    EXPECT_EQ(0, screen->shown);
}

}  // namespace
