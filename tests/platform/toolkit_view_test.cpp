// The view tree's contracts: hit testing, touch routing and cancellation by a
// drag, and animations on the virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <cairo.h>
#include <string>
#include <vector>

#include "platform/host/HeadlessHost.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/foundation/Notifications.h"
#include "platform/ui/Window.h"
#include "tests/platform/support/HeadlessScreen.h"

using namespace kvn;
using namespace kvn::ui;

namespace {

// Records the touch calls it gets and keeps them from the responder chain.
class Recorder : public View {
public:
    using View::View;
    std::vector<std::string> calls;
    void touchesBegan(const Touch&) override { calls.push_back("began"); }
    void touchesMoved(const Touch&) override { calls.push_back("moved"); }
    // The tap count goes into the entry, so a test can tell the second tap of a quick pair
    // ("ended2") from a single one.
    void touchesEnded(const Touch& t) override { calls.push_back("ended" + std::to_string(t.tapCount)); }
    void touchesCancelled(const Touch&) override { calls.push_back("cancelled"); }
};

using Screen = test::HeadlessScreen;

}  // namespace

TEST(ToolkitHitTest, SkipsHiddenTransparentAndNonInteractiveViews) {
    Screen s;
    auto back = std::make_shared<Recorder>(Rect(0, 0, 320, 480));
    s.window->addSubview(back);
    struct Case {
        const char* name;
        std::function<void(View&)> setup;
        bool hitsFront;
    } cases[] = {
        {"plain", [](View&) {}, true},
        {"hidden", [](View& v) { v.setHidden(true); }, false},
        {"nearly transparent", [](View& v) { v.setAlpha(0.005); }, false},
        {"faint but visible", [](View& v) { v.setAlpha(0.02); }, true},
        {"interaction off", [](View& v) { v.setUserInteractionEnabled(false); }, false},
    };
    // Each case puts a fresh view in front and takes it away at the end, so no setting carries
    // over to the next case.
    for (auto& c : cases) {
        auto front = std::make_shared<Recorder>(Rect(100, 100, 50, 50));
        back->addSubview(front);
        c.setup(*front);
        View* hit = s.window->hitTest({120, 120});
        EXPECT_EQ(hit == front.get(), c.hitsFront) << c.name;
        // Checked as well as the front view, so that a miss must fall through to the view behind
        // and not return null.
        EXPECT_EQ(hit == back.get(), !c.hitsFront) << c.name;
        front->removeFromSuperview();
    }
    // A label (interaction off by default) passes the touch to the view behind it.
    auto label = std::make_shared<Label>(Rect(0, 0, 200, 40));
    back->addSubview(label);
    EXPECT_EQ(s.window->hitTest({10, 10}), back.get());
    // Subviews of a non-interactive parent are not hit either.
    auto image = std::make_shared<ImageView>(Rect(0, 200, 100, 100));
    // In screen terms the button covers 10 to 50 across and 210 to 250 down, so (20, 220) is
    // inside it. Only the parent's interaction setting decides between the two results below.
    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(10, 10, 40, 40));
    image->addSubview(button);
    back->addSubview(image);
    EXPECT_EQ(s.window->hitTest({20, 220}), back.get());
    image->setUserInteractionEnabled(true);
    EXPECT_EQ(s.window->hitTest({20, 220}), button.get());
}

TEST(ToolkitTouches, UnhandledTouchesGoToTheParentAndButtonsFireOnTouchUpInside) {
    Screen s;
    auto parent = std::make_shared<Recorder>(Rect(0, 0, 320, 480));
    s.window->addSubview(parent);
    auto plain = std::make_shared<View>(Rect(10, 10, 100, 100));
    parent->addSubview(plain);
    s.host.tap({50, 50});
    // The plain view is the one hit, but it does not handle touches, so both calls travel up to
    // the recorder that holds it.
    EXPECT_EQ(parent->calls, (std::vector<std::string>{"began", "ended1"}));

    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(150, 150, 60, 40));
    int ups = 0, outside = 0;
    button->addAction(TouchUpInside, [&](Control&) { ups++; });
    button->addAction(TouchUpOutside, [&](Control&) { outside++; });
    parent->addSubview(button);
    s.host.tap({170, 170});
    EXPECT_EQ(ups, 1);
    // Lifting far away is not a press.
    s.host.touchDown({170, 170});
    // The button ends at y 190. The finger first strays 10 points past it and then 210, so the
    // lift counts as outside and ups stays at the 1 from the tap before.
    s.host.touchMove({170, 200});
    s.host.touchMove({170, 400});
    s.host.touchUp({170, 400});
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(outside, 1);
    // Two quick taps count up.
    parent->calls.clear();
    // The pause separates these taps from the earlier ones, so the count starts again at 1. The
    // next two follow with no pause and count 1 and 2.
    s.host.advance(1);
    s.host.tap({50, 50});
    s.host.tap({50, 50});
    EXPECT_EQ(parent->calls, (std::vector<std::string>{"began", "ended1", "began", "ended2"}));
}

TEST(ToolkitTouches, DragOnScrollViewCancelsTheSubviewsTouch) {
    Screen s;
    auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 320, 480));
    scroll->setContentSize({320, 2000});
    s.window->addSubview(scroll);
    auto row = std::make_shared<Recorder>(Rect(0, 100, 320, 44));
    scroll->addSubview(row);
    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(0, 300, 320, 44));
    int presses = 0;
    button->addAction(TouchUpInside, [&](Control&) { presses++; });
    scroll->addSubview(button);

    // The touch starts inside the row, which covers y 100 to 144. The scroll view takes it over
    // before the row hears of any move, so "cancelled" directly follows "began".
    s.host.drag({100, 120}, {100, 20}, 0.2, 5, false);
    EXPECT_EQ(row->calls, (std::vector<std::string>{"began", "cancelled"}));
    // The finger moved up 100 points, so the content follows by the same distance.
    EXPECT_NEAR(scroll->contentOffset().y, 100, 1);

    s.host.advance(1);
    // The point lies 10 points inside the button in content coordinates. The content has already
    // scrolled by about 100, so a fixed screen position would be wrong here; this one comes out
    // near y 210.
    Point at = scroll->convertToScreen({10, 310});
    s.host.drag(at, {at.x, at.y - 150}, 0.2, 5, false);
    EXPECT_EQ(presses, 0);
    // Cancelling must also undo the pressed look, not just hold back the action.
    EXPECT_FALSE(button->isHighlighted());

    // A small wobble stays a tap.
    row->calls.clear();
    s.host.advance(1);
    // Back at the top, the row is at its first place again, and the content point (10, 110) is
    // inside it.
    scroll->setContentOffset({0, 0});
    Point r = scroll->convertToScreen({10, 110});
    s.host.touchDown(r);
    // Three points each way is too little to start a scroll, so the row keeps its touch and gets
    // the move and the lift.
    s.host.touchMove({r.x + 3, r.y + 3});
    s.host.touchUp({r.x + 3, r.y + 3});
    EXPECT_EQ(row->calls, (std::vector<std::string>{"began", "moved", "ended1"}));
}

TEST(ToolkitAnimation, CompletesOnTheVirtualClockAndReportsInterruption) {
    Screen s;
    auto v = std::make_shared<View>(Rect(0, 0, 100, 100));
    s.window->addSubview(v);

    std::vector<std::string> stops;
    // Changes made between begin and commit form one named animation. Alpha and frame both change
    // here, yet the stop handler must run once, for the pair.
    Animation::begin("fade");
    Animation::setDuration(0.5);
    Animation::setDidStop([&](const std::string& name, bool finished) {
        stops.push_back(name + (finished ? ":done" : ":cut"));
    });
    v->setAlpha(0);
    v->setFrame(Rect(50, 50, 100, 100));
    Animation::commit();
    // The model value changes at once; the screen shows the way there.
    EXPECT_EQ(v->alpha(), 0);
    EXPECT_EQ(v->presentationAlpha(), 1);
    s.host.advance(0.25);
    // The wide bounds at half time accept any reasonable easing curve, and only rule out a value
    // still at its start or already at its end.
    EXPECT_GT(v->presentationAlpha(), 0.05);
    EXPECT_LT(v->presentationAlpha(), 0.95);
    EXPECT_TRUE(stops.empty());
    // 0.25 + 0.3 passes the 0.5 second end.
    s.host.advance(0.3);
    EXPECT_EQ(stops, (std::vector<std::string>{"fade:done"}));
    EXPECT_EQ(v->presentationAlpha(), 0);
    EXPECT_EQ(v->presentationFrame(), Rect(50, 50, 100, 100));

    // A new animation of the same property interrupts the running one.
    stops.clear();
    // Both flags start opposite to the expected result, so a callback that never runs fails the
    // test too.
    bool firstFinished = true, secondFinished = false;
    Animation::animate(1.0, [&] { v->setAlpha(1); }, [&](bool f) { firstFinished = f; });
    s.host.advance(0.3);
    Animation::animate(0.2, [&] { v->setAlpha(0.5); }, [&](bool f) { secondFinished = f; });
    // A tiny step is enough for the first animation to report its interruption while the second is
    // still running.
    s.host.advance(0.01);
    EXPECT_FALSE(firstFinished);
    s.host.advance(0.3);
    EXPECT_TRUE(secondFinished);
    // It rests at the second animation's target; the interrupted one must not pull it on to 1.
    EXPECT_EQ(v->presentationAlpha(), 0.5);

    // A plain set and removal from the tree interrupt too.
    int calls = 0;
    bool finished = true;
    Animation::animate(1.0, [&] { v->setScale(2); }, [&](bool f) { calls++; finished = f; });
    s.host.advance(0.1);
    v->removeFromSuperview();
    // Runs well past the 1 second the animation would have taken, to show that the removed view's
    // callback does not come a second time.
    s.host.advance(2);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(finished);

    // A block that changes nothing still calls back.
    bool empty = false;
    Animation::animate(0.3, [] {}, [&](bool f) { empty = f; });
    // The clock does not move here: with nothing to animate, the callback must not wait for the
    // 0.3 seconds.
    s.host.runPending();
    EXPECT_TRUE(empty);
}

TEST(ToolkitAnimation, FadesToInvisibleEndOnTimeWhateverTheStartInstant) {
    // A fade to alpha 0 parks the animator (nothing visible moves); its end
    // timer must finish it even when start + duration does not round back to
    // the instant the timer fires at.
    Screen s;
    auto v = std::make_shared<View>(Rect(0, 0, 40, 40));
    s.window->addSubview(v);
    // The leads add up over the loop, so each fade starts at another uneven instant. 0.2 + 0.1 is
    // slightly more than 0.3 in a double, which is the kind of rounding meant above.
    for (double lead : {0.1, 0.7, 1.3, 0.2 + 0.1}) {
        s.host.advance(lead);
        // Set outside any animation, so the view is fully visible at once and the next fade has a
        // way to go.
        v->setAlpha(1);
        int stops = 0;
        // A finished end adds 1 and an interrupted one 100, so a total of 1 means exactly one end,
        // and a finished one.
        Animation::animate(0.3, [&] { v->setAlpha(0); }, [&](bool f) { stops += f ? 1 : 100; });
        s.host.advance(0.1);
        s.host.advance(0.2);
        s.host.advance(0.5);
        EXPECT_EQ(stops, 1) << "lead " << lead;
        EXPECT_FALSE(Animation::anyRunning());
    }
}

TEST(ToolkitRedraw, HiddenOrCoveredAnimationsDoNotDirtyTheScreen) {
    Screen s;
    Application::shared().setStatusBarHidden(false);
    auto marquee = std::make_shared<View>(Rect(0, 2, 200, 16));
    s.window->addSubview(marquee);
    // Rendering clears the redraw flag, so when it is set later, something after this point set
    // it.
    s.host.render();
    // The view is 16 points high and its centre stays at y 10, so it covers y 2 to 18 all the way,
    // under the status bar.
    marquee->addRepeatingPositionAnimation({100, 10}, {-100, 10}, 5);
    s.host.advance(0.5);
    EXPECT_FALSE(Application::shared().needsDisplay()) << "under the status bar";
    EXPECT_FALSE(Animation::anyVisibleRunning());
    marquee->setFrame(Rect(0, 100, 200, 16));
    // The positions are absolute centres, so the move to y 100 needs a new animation, at 108.
    marquee->addRepeatingPositionAnimation({100, 108}, {-100, 108}, 5);
    s.host.render();
    s.host.advance(0.1);
    EXPECT_TRUE(Application::shared().needsDisplay());
    marquee->setHidden(true);
    // Hiding the view changes the screen itself. Render that change first, so the check below sees
    // only what the animation does.
    s.host.render();
    s.host.advance(0.5);
    EXPECT_FALSE(Application::shared().needsDisplay()) << "hidden";
    // Ends the marquee so that it cannot affect the spinner checks.
    marquee->removeAllAnimations();

    // A spinner in a hidden panel stops ticking and starts again when the panel shows.
    auto panel = std::make_shared<View>(Rect(0, 100, 320, 100));
    auto spinner = std::make_shared<ActivityIndicator>(ActivityIndicatorStyle::WhiteLarge);
    panel->addSubview(spinner);
    s.window->addSubview(panel);
    spinner->startAnimating();
    // The panel is hidden, not the spinner, so the spinner has to take its parent's state into
    // account.
    panel->setHidden(true);
    s.host.render();
    s.host.advance(1);
    EXPECT_FALSE(Application::shared().needsDisplay()) << "hidden spinner";
    panel->setHidden(false);
    // Clears the flag that showing the panel set; only the spinner's own ticking can set it again.
    s.host.render();
    s.host.advance(0.2);
    EXPECT_TRUE(Application::shared().needsDisplay()) << "spinning again";
}

// A scaled view (the now-playing lines grow and shrink on every title change)
// shows its whole content, scaled about its centre, its children in place.
TEST(ToolkitRedraw, ScaledViewsShowTheirContentScaledAboutTheirCentre) {
    // The view's centre is (150, 150). At scale 0.5 it covers 125 to 175 and its child 125 to 150,
    // so 130 is green, 165 red and 115 outside. At scale 2 it covers 50 to 250 and the child 50 to
    // 150, so 60 is green, 230 red and 40 outside.
    struct Case {
        double scale, alpha;
        Point red, green, outside;   // a point in the parent, one in the child, one past the scaled view
    } cases[] = {
        {0.5, 1.0, {165, 165}, {130, 130}, {115, 115}},
        {2.0, 1.0, {230, 230}, {60, 60}, {40, 40}},
        {0.5, 0.6, {165, 165}, {130, 130}, {115, 115}},
    };
    for (const auto& c : cases) {
        Screen s;
        s.window->setBackgroundColor(Color::black());
        auto v = std::make_shared<View>(Rect(100, 100, 100, 100));
        v->setBackgroundColor(Color::rgb(255, 0, 0));
        auto child = std::make_shared<View>(Rect(0, 0, 50, 50));
        child->setBackgroundColor(Color::rgb(0, 255, 0));
        v->addSubview(child);
        s.window->addSubview(v);
        v->setScale(c.scale);
        v->setAlpha(c.alpha);
        ImageRef frame = s.host.render();
        ASSERT_TRUE(frame);
        cairo_surface_flush(frame->surface());
        auto at = [&](Point p) {
            const unsigned char* d = cairo_image_surface_get_data(frame->surface());
            const int stride = cairo_image_surface_get_stride(frame->surface());
            uint32_t px = *reinterpret_cast<const uint32_t*>(d + int(p.y) * stride + int(p.x) * 4);
            return std::array<int, 3>{int((px >> 16) & 0xff), int((px >> 8) & 0xff), int(px & 0xff)};
        };
        // Over a black window a colour shows at its value times alpha, so 0.6 gives about 153. The
        // tolerance of 3 absorbs rounding.
        const int full = int(255 * c.alpha);
        auto red = at(c.red), green = at(c.green), out = at(c.outside);
        EXPECT_NEAR(red[0], full, 3) << "scale " << c.scale << " alpha " << c.alpha;
        EXPECT_LT(red[1], 8) << "scale " << c.scale;
        EXPECT_NEAR(green[1], full, 3) << "scale " << c.scale << " alpha " << c.alpha;
        EXPECT_LT(green[0], 8) << "scale " << c.scale;
        EXPECT_LT(out[0] + out[1], 8) << "scale " << c.scale;
    }
}

TEST(ToolkitAnimation, FlipTransitionCallsBackOnTheClock) {
    Screen s;
    auto v = std::make_shared<View>(Rect(0, 0, 320, 460));
    v->setBackgroundColor(Color::red());
    s.window->addSubview(v);
    bool done = false;
    Animation::flipFromRight(v.get(), 0.75, [&] { v->setBackgroundColor(Color::black()); }, [&](bool f) { done = f; });
    s.host.advance(0.3);
    EXPECT_FALSE(done);
    // A frame drawn in the middle of the flip must work too: 0.3 of the 0.75 seconds have passed.
    // The next step goes to 0.9, past the end.
    EXPECT_TRUE(s.host.render());
    s.host.advance(0.6);
    EXPECT_TRUE(done);
}

namespace {
class LifeCycle : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    void applicationDidFinishLaunching() override { calls.push_back("launched"); }
    void applicationDidEnterBackground() override { calls.push_back("background"); }
    void applicationWillEnterForeground() override { calls.push_back("foreground"); }
    void applicationDidReceiveMemoryWarning() override { calls.push_back("memory"); }
    void remoteControlReceived(const RemoteControlEvent& e) override { calls.push_back("remote " + std::to_string(e.subtype)); }
};
}  // namespace

TEST(ToolkitApplication, LifeCycleRemoteControlAndUrls) {
    Screen s;
    auto d = std::make_shared<LifeCycle>();
    Application& app = Application::shared();
    app.setDelegate(d);
    int foregroundNotes = 0;
    // The counter's address serves as the observer's identity, and the same address removes it
    // below. The removal matters because the shared centre outlives this test, while the handler
    // refers to its local variables.
    NotificationCenter::defaultCenter().addObserver(&foregroundNotes, kApplicationWillEnterForegroundNotification, nullptr,
                                                   [&](const Notification&) { foregroundNotes++; });
    app.launch();
    RemoteControlEvent toggle;
    EXPECT_FALSE(app.sendRemoteControlEvent(toggle)) << "not receiving in the foreground";
    app.enterBackground();
    app.beginReceivingRemoteControlEvents();
    auto task = app.beginBackgroundTask();
    EXPECT_NE(task, kInvalidBackgroundTask);
    EXPECT_TRUE(app.sendRemoteControlEvent(toggle));
    app.endReceivingRemoteControlEvents();
    app.endBackgroundTask(task);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    app.enterForeground();
    app.receiveMemoryWarning();
    NotificationCenter::defaultCenter().removeObserver(&foregroundNotes);
    // One list for all the calls checks their order too. The event refused in the foreground left
    // no entry; the only remote one lies between background and foreground.
    EXPECT_EQ(d->calls, (std::vector<std::string>{"launched", "background", "remote 103", "foreground", "memory"}));
    EXPECT_EQ(foregroundNotes, 1);

    // Only web, mail and mms addresses go to the desktop, and as one argument.
    std::vector<std::string> opened;
    // This opener accepts whatever it is given, so each false result below comes from the
    // application's own check.
    app.setURLOpener([&](const std::string& u) { opened.push_back(u); return true; });
    // The scheme is matched whatever its case. A line break or control character spoils an
    // otherwise good address, and a bare "http:" with nothing after it is refused.
    struct Case { const char* url; bool ok; } cases[] = {
        {"http://example.org/update", true}, {"HTTPS://example.org", true}, {"mailto:someone@example.org", true},
        {"mms://radio.example.org/live", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"--help", false}, {"http://a\nb", false}, {"http://x/\x01", false}, {"", false}, {"http:", false},
    };
    for (auto& c : cases) EXPECT_EQ(app.openURL(c.url), c.ok) << c.url;
    // Accepted addresses arrive unchanged and in order, capitals included, and the refused ones
    // never reach the opener.
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/update", "HTTPS://example.org",
                                                "mailto:someone@example.org", "mms://radio.example.org/live"}));
}
