// The self-closing alert and the glow buttons on the headless host's virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Context.h"
#include "platform/host/HeadlessHost.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Window.h"
#include "ui/shell/AlertPresenterImpl.h"
#include "ui/widgets/GlowButton.h"
#include "ui/shell/TimerAlertView.h"

using namespace kvn;

namespace {

// Keeps the button index of every dismissal in the order they arrive, so one comparison with a
// vector checks both which button was reported and that it was reported once. The tests pass its
// address to setDelegate, and declare it before the alert so that it outlives it.
struct Recorder : ui::AlertViewDelegate {
    std::vector<int> dismissals;
    void alertViewDidDismiss(ui::AlertView*, int index) override { dismissals.push_back(index); }
};

// Two images of the same size come out with the same pixels, so the tests can only tell them apart
// by their references.
ImageRef solid(int w, int h) {
    return gfx::drawImageOfSize(w, h, [&](gfx::Context& c) { c.fillRect(ui::Rect(0, 0, w, h), ui::Color::red()); });
}

// Views animate on screen: the buttons go into a shown window.
std::shared_ptr<ui::Window> onScreen(const ui::ViewRef& v) {
    // Returned so that the caller can hold the window for as long as the views are tested, and add
    // more views to it.
    auto w = std::make_shared<ui::Window>();
    v->setCenter(ui::Point(160, 240));
    w->addSubview(v);
    w->makeKeyAndVisible();
    return w;
}

// The message expected with n seconds left. The suffix comes from TimerAlertView itself, so a
// comparison checks the number and its place after the text, not the wording.
std::string line(int n) { return "Cellular data is off." + TimerAlertView::countdownLine(n); }

}  // namespace

TEST(AppTimerAlert, CountsDownFromFiveAndClosesWithIndexZeroAtFiveSeconds) {
    host::HeadlessHost host;
    Recorder rec;
    std::vector<std::string> texts;
    {
        auto alert = std::make_shared<TimerAlertView>("Attention", "Cellular data is off.", "OK");
        alert->setDelegate(&rec);
        alert->setTimeout(5);
        alert->show();
        // Weak, so that watching the alert does not itself keep it alive.
        std::weak_ptr<TimerAlertView> weak = alert;
        alert.reset();   // the timer keeps it alive until the count has run out
        // The message is read before each advance: 5 at 0 s, 4 at 1 s, down to 1 at 4 s. The tenth
        // step is only a bound, in case no dismissal ever arrives.
        for (int step = 0; step < 10 && rec.dismissals.empty(); ++step) {
            auto a = weak.lock();
            ASSERT_TRUE(a);
            texts.push_back(a->message());
            // Let go before time moves on; otherwise this reference would hide an alert that
            // nothing else keeps alive.
            a.reset();
            // Four whole seconds, then 0.999 s: the fifth step stops at 4.999 s to show the alert
            // still open, and the last 0.001 s closes it.
            host.advance(step < 4 ? 1.0 : 0.999);
            if (step == 4) {
                EXPECT_TRUE(rec.dismissals.empty()) << "closed before 5.0 s";
                host.advance(0.001);
            }
        }
    }
    EXPECT_EQ((std::vector<std::string>{line(5), line(4), line(3), line(2), line(1)}), texts);
    EXPECT_EQ(std::vector<int>{0}, rec.dismissals);
    // Runs well past the end to catch a timer that would fire again.
    host.advance(10);
    EXPECT_EQ(std::vector<int>{0}, rec.dismissals);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
}

TEST(AppTimerAlert, AButtonPressGivesExactlyOneDismissal) {
    host::HeadlessHost host;
    Recorder rec;
    auto alert = std::make_shared<TimerAlertView>("Attention", "Text", "OK", std::vector<std::string>{"Allow"});
    alert->setDelegate(&rec);
    alert->setTimeout(5);
    alert->show();
    host.advance(2.0);
    // A count that runs out reports index 0, so a recorded 1 can only come from this press.
    alert->pressButton(1);
    EXPECT_FALSE(alert->isCounting());
    // Reaches 12 s, past the 5 s at which the count would have ended; a timer still running would
    // add a second dismissal.
    host.advance(10.0);
    EXPECT_EQ(std::vector<int>{1}, rec.dismissals);
}

TEST(AppTimerAlert, TimeoutsBelowOneCountAsOne) {
    for (int timeout : {1, 0, -3}) {
        host::HeadlessHost host;
        Recorder rec;
        auto alert = std::make_shared<TimerAlertView>("Attention", "Text", "OK");
        alert->setDelegate(&rec);
        alert->setTimeout(timeout);
        alert->show();
        EXPECT_EQ("Text" + TimerAlertView::countdownLine(1), alert->message()) << timeout;
        host.advance(0.99);
        EXPECT_TRUE(rec.dismissals.empty()) << timeout;
        host.advance(0.01);
        EXPECT_EQ(std::vector<int>{0}, rec.dismissals) << timeout;
        // Alerts are reached through static calls, not through the host, so they are cleared
        // before the next pass builds a new host.
        ui::AlertView::resetAll();
    }
}

TEST(AppGlowButton, TouchGlowsAndFadesBackCallingTheTargetOnce) {
    host::HeadlessHost host;
    ImageRef normal = solid(40, 30), active = solid(40, 30), glow = solid(60, 50);
    struct Row {
        ImageRef activeImage;
        bool withTarget;
    };
    // The second row has no active image and must keep the normal one while touched; the third has
    // no target, so a touch must work with nothing to call.
    for (const Row& r : {Row{active, true}, Row{nullptr, true}, Row{active, false}}) {
        auto b = std::make_shared<GlowButton>(normal, r.activeImage, std::string("Rec"), std::nullopt, nullptr, glow, false);
        int calls = 0;
        // Handed over with the target; the callback must get this same pointer back.
        auto obj = std::make_shared<int>(7);
        if (r.withTarget)
            b->addTarget([&](const std::shared_ptr<void>& o) {
                ++calls;
                EXPECT_EQ(obj, o);
            }, obj);
        // The frame takes the picture's 40 x 30, not the glow's 60 x 50.
        EXPECT_EQ(ui::Rect(0, 0, 40, 30), b->frame());
        auto w = onScreen(b);
        EXPECT_EQ(0.0, b->glowView()->alpha());
        b->touchesBegan(ui::Touch{});
        EXPECT_EQ(1.0, b->glowView()->alpha());
        EXPECT_EQ(r.activeImage ? active : normal, b->iconView()->image());
        EXPECT_EQ(GlowButton::selectedColorValue(), b->buttonLabel()->textColor());
        b->touchesEnded(ui::Touch{});
        // No time is advanced after the touch ends: alpha() already gives the value the fade ends
        // on.
        EXPECT_EQ(0.0, b->glowView()->alpha());
        EXPECT_EQ(normal, b->iconView()->image());
        EXPECT_EQ(GlowButton::defaultColorValue(), b->buttonLabel()->textColor());
        EXPECT_EQ(r.withTarget ? 1 : 0, calls);
    }
}

TEST(AppGlowButton, ToggleSwitchesOnEachTouchAndCancelKeepsTheState) {
    host::HeadlessHost host;
    ImageRef normal = solid(40, 30), active = solid(40, 30);
    // The last argument makes it a toggle, and "Stop" is its title while on.
    auto b = std::make_shared<GlowButton>(normal, active, std::string("Rec"), std::string("Stop"), nullptr, solid(60, 50), true);
    int calls = 0;
    b->addTarget([&](const std::shared_ptr<void>&) { ++calls; });
    auto w = onScreen(b);

    b->touchesBegan(ui::Touch{});
    b->touchesEnded(ui::Touch{});
    EXPECT_TRUE(b->checked());
    EXPECT_EQ("Stop", b->buttonLabel()->text());
    EXPECT_EQ(active, b->iconView()->image());

    // A cancelled touch sends nothing and leaves the toggle on.
    b->touchesBegan(ui::Touch{});
    b->touchesCancelled(ui::Touch{});
    EXPECT_TRUE(b->checked());
    EXPECT_EQ(1.0, b->glowView()->alpha());
    EXPECT_EQ(1, calls);

    // The target is called for switching off as well as on, hence two calls in the end, with none
    // from the cancelled touch.
    b->touchesBegan(ui::Touch{});
    b->touchesEnded(ui::Touch{});
    EXPECT_FALSE(b->checked());
    EXPECT_EQ("Rec", b->buttonLabel()->text());
    EXPECT_EQ(normal, b->iconView()->image());
    EXPECT_EQ(0.0, b->glowView()->alpha());
    EXPECT_EQ(2, calls);

    // Cancelling a touch of a plain button restores the rest look at once.
    auto plain = std::make_shared<GlowButton>(normal, active, std::nullopt, std::nullopt, nullptr, solid(60, 50), false);
    int plainCalls = 0;
    plain->addTarget([&](const std::shared_ptr<void>&) { ++plainCalls; });
    plain->setCenter(ui::Point(160, 340));
    w->addSubview(plain);
    plain->touchesBegan(ui::Touch{});
    plain->touchesCancelled(ui::Touch{});
    EXPECT_EQ(0.0, plain->glowView()->alpha());
    EXPECT_EQ(normal, plain->iconView()->image());
    EXPECT_EQ(0, plainCalls);
}

TEST(AppFavoriteButton, SizesFollowThePictureAndTheGlow) {
    struct Row {
        int pw, ph, gw, gh;
        FavoriteButton::Sizes want;
    };
    // The stretched glow is 1.3 times the glow image: 40 x 30 gives 52 x 39. The height wanted is
    // the larger of the picture's and the stretched glow's, 45 in the second row and 39 in the
    // third. The factor k is a whole number: 110 / 52 gives 2, so the glow is 40 * 2 = 80 wide.
    const Row rows[] = {
        // Picture narrower than the stretched glow (52 x 39): the glow's size.
        {30, 20, 40, 30, {52, 39, 52, 39}},
        // Equal widths count as not wider.
        {52, 45, 40, 30, {52, 45, 52, 39}},
        // Wider: 10 points wider than the picture, glow widened by k = 110/52 = 2.
        {100, 20, 40, 30, {110, 39, 80, 39}},
        // No glow image: sized to the picture, no glow, no division by zero.
        {30, 20, 0, 0, {40, 20, 0, 0}},
    };
    for (const Row& r : rows) {
        auto s = FavoriteButton::sizesFor(r.pw, r.ph, r.gw, r.gh);
        EXPECT_EQ(r.want.width, s.width) << r.pw << "x" << r.ph << " glow " << r.gw;
        EXPECT_EQ(r.want.height, s.height) << r.pw;
        EXPECT_EQ(r.want.glowWidth, s.glowWidth) << r.pw;
        EXPECT_EQ(r.want.glowHeight, s.glowHeight) << r.pw;
    }

    host::HeadlessHost host;
    // The same numbers as the third row, so the built button can be checked against those sizes.
    auto b = std::make_shared<FavoriteButton>(solid(100, 20), solid(40, 30));
    EXPECT_EQ(ui::Rect(0, 0, 110, 39), b->frame());
    ASSERT_TRUE(b->view()->image());
    // The view holds the glow redrawn at the computed width, not the 40-wide image passed in.
    EXPECT_EQ(80, b->view()->image()->width());
    auto bare = std::make_shared<FavoriteButton>(solid(30, 20), nullptr);
    EXPECT_EQ(ui::Rect(0, 0, 40, 20), bare->frame());

    int calls = 0;
    auto w = onScreen(b);
    b->addTarget([&] { ++calls; });
    b->touchesBegan(ui::Touch{});
    EXPECT_EQ(1.0, b->view()->alpha());
    b->touchesEnded(ui::Touch{});
    EXPECT_EQ(0.0, b->view()->alpha());
    EXPECT_EQ(1, calls);
}

TEST(AppAlertPresenter, TheCoresSelfClosingWarningCountsDownAndReportsOnce) {
    host::HeadlessHost host;
    AlertPresenterImpl presenter;
    std::vector<int> dismissed;
    AlertRequest req;
    req.title = "Attention";
    req.message = "Cellular data is off.";
    req.cancelButton = "OK";
    req.tag = 0;
    req.timeoutSeconds = 5;
    req.onDismiss = [&](int i) { dismissed.push_back(i); };
    presenter.showAlert(req);
    // The cast succeeds only if the presenter chose the counting alert for a request with a
    // timeout.
    auto top = std::dynamic_pointer_cast<TimerAlertView>(ui::AlertView::topAlert());
    ASSERT_TRUE(top);
    EXPECT_EQ(line(5), top->message());
    // Dropped so that the test does not keep the alert alive while it counts.
    top.reset();
    host.advance(4.9);
    EXPECT_TRUE(dismissed.empty());
    // Goes from 4.9 s to 5.1 s, across the closing time; the further second would show a repeated
    // report.
    host.advance(0.2);
    host.advance(1.0);
    EXPECT_EQ(std::vector<int>{0}, dismissed);

    // Without a timeout it is a plain alert.
    req.timeoutSeconds = 0;
    // Only the timeout differs from the first request, so it alone decides the kind of alert, and
    // the message must come without a countdown line.
    presenter.showAlert(req);
    ASSERT_TRUE(ui::AlertView::topAlert());
    EXPECT_FALSE(std::dynamic_pointer_cast<TimerAlertView>(ui::AlertView::topAlert()));
    EXPECT_EQ("Cellular data is off.", ui::AlertView::topAlert()->message());
}
