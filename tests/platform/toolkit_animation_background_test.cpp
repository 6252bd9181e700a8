// In the background nobody sees the screen: the 60 Hz animation ticker parks
// however visible the animating views are, finite animations still end (and
// report) on time, and the return to the foreground resumes the ticker with
// every animation where the clock says it is. What was marked while away may
// be only a part of the screen; the return marks all of it, so the first
// frame after it is drawn whole from the current state.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "tests/platform/support/HeadlessScreen.h"

using namespace kvn;
using namespace kvn::ui;

namespace {

constexpr double kTick = 1.0 / 60;

// The ticker runs: a timer is due within one 60 Hz step.
bool ticking() {
    const double next = RunLoop::main().secondsUntilNextTimer();
    return next >= 0 && next <= kTick + 1e-9;
}

}  // namespace

TEST(ToolkitAnimationInBackground, TickerParksAndAnimationsFollowTheClockAtTheReturn) {
    test::HeadlessScreen s;
    auto& app = Application::shared();
    auto& loop = RunLoop::main();
    // The now-playing strip: a line that scrolls 320 points left every 8 s,
    // for ever, and a panel fading out over 2 s beside it.
    auto strip = std::make_shared<View>(Rect(0, 20, 640, 16));
    auto panel = std::make_shared<View>(Rect(20, 100, 280, 100));
    s.window->addSubview(strip);
    s.window->addSubview(panel);
    const Point from = strip->center(), to{from.x - 320, from.y};
    constexpr double kPeriod = 8;
    const double start = loop.clock().now();
    strip->addRepeatingPositionAnimation(from, to, kPeriod);
    std::vector<bool> fadeEnds;
    Animation::animate(2.0, [&] { panel->setAlpha(0.2); }, [&](bool finished) { fadeEnds.push_back(finished); });
    const double fadeEnd = start + 2.0;
    auto clockX = [&] {
        double p = (loop.clock().now() - start) / kPeriod;
        return from.x + (to.x - from.x) * (p - std::floor(p));
    };
    auto shownX = [&] { return strip->presentationCenterOverride().value_or(strip->center()).x; };

    s.host.advance(0.5);
    ASSERT_TRUE(ticking());
    EXPECT_NEAR(shownX(), clockX(), 1.0);   // a step moves it 0.67 points
    s.host.render();

    // Minimised: the step after parks the ticker; what stays scheduled is the
    // fade's end.
    app.enterBackground();
    s.host.advance(kTick);
    EXPECT_NEAR(loop.secondsUntilNextTimer(), fadeEnd - loop.clock().now(), 1e-6) << "the 60 Hz ticker still runs";

    // A desktop volume drag: the slider changes again and again (each change
    // marks the screen) and its thumb animates; nothing starts ticking.
    auto thumb = std::make_shared<View>(Rect(40, 440, 20, 20));
    s.window->addSubview(thumb);
    for (int i = 1; i <= 30; ++i) {
        thumb->setFrame(Rect(40 + i, 440, 20, 20));
        app.setNeedsDisplay();
        s.host.advance(1.0 / 30);
        EXPECT_FALSE(ticking()) << "write " << i;
    }
    bool thumbDone = false;
    Animation::animate(0.3, [&] { thumb->setAlpha(0.5); }, [&](bool finished) { thumbDone = finished; });
    EXPECT_NEAR(loop.secondsUntilNextTimer(), 0.3, 1e-6);
    s.host.advance(0.3);
    EXPECT_TRUE(thumbDone) << "a finite animation ends on time in the background";

    // The fade ends at its time and reports it; then only the endless strip
    // is left and no timer at all is pending.
    s.host.advance(fadeEnd - loop.clock().now());
    EXPECT_EQ(fadeEnds, std::vector<bool>{true});
    EXPECT_DOUBLE_EQ(panel->presentationAlpha(), 0.2);
    EXPECT_LT(loop.secondsUntilNextTimer(), 0);
    const double parkedX = shownX();
    s.host.advance(3.3);
    EXPECT_DOUBLE_EQ(shownX(), parkedX) << "nothing moves while nobody sees it";
    EXPECT_TRUE(app.needsDisplay()) << "the screen stays marked for the return";

    // Restored: the strip stands where the clock says before the first
    // frame, and it goes on ticking from there.
    app.enterForeground();
    s.host.runPending();
    EXPECT_NEAR(shownX(), clockX(), 1e-6);
    EXPECT_TRUE(ticking());
    const double resumedX = shownX();
    s.host.advance(0.25);
    EXPECT_NEAR(shownX(), clockX(), 1.0);
    EXPECT_LT(shownX(), resumedX) << "the strip scrolls on";
    strip->removeAllAnimations();
    s.host.runPending();
}

// Only part of the screen changes while minimised (an animation step, a
// slider's thumb; no view setter, as each of those marks everything): the
// return still marks the whole screen.
TEST(ToolkitAnimationInBackground, TheReturnMarksTheWholeScreenAfterPartialChanges) {
    test::HeadlessScreen s;
    auto& app = Application::shared();
    s.window->addSubview(std::make_shared<View>(Rect(40, 440, 20, 20)));
    s.host.render();
    ASSERT_FALSE(app.needsDisplay());

    app.enterBackground();
    for (int i = 1; i <= 30; ++i) {
        app.setNeedsDisplayInRect(Rect(40 + i, 440, 20, 20));
        s.host.advance(1.0 / 30);
    }
    ASSERT_TRUE(app.needsDisplay());
    ASSERT_TRUE(app.damage().has_value()) << "a change while minimised marked the whole screen";

    app.enterForeground();
    ASSERT_TRUE(app.needsDisplay());
    const std::optional<Rect> marked = app.damage();
    EXPECT_FALSE(marked.has_value()) << "the return marks only " << marked->width() << "x" << marked->height()
                                     << " at " << marked->x() << "," << marked->y();
}
