// The window host draws only what can be seen: the first frame always (the
// window appears with it), nothing while the application is in the
// background however often the screen changes, and one frame of the whole
// screen at the return, whether the desktop says restored or only shown.
// Runs the real host on SDL's offscreen video driver; the window events are
// the ones the host gets from a desktop, pushed into SDL's queue.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/host/WindowHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using namespace kvn;
using namespace kvn::ui;

namespace {

// A view that counts how often it is drawn; a leaf view is drawn only when
// the redrawn part of the screen reaches it.
class Probe : public View {
public:
    using View::View;
    int draws = 0;
    void draw(gfx::Context& ctx, const Rect& dirty) override {
        ++draws;
        View::draw(ctx, dirty);
    }
};

void pushWindowEvent(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    SDL_PushEvent(&e);
}

// Steps through the host's loop: a poll on the loop every 20 ms (each one in
// a turn of its own, after the previous turn's drawing) runs the current
// step until it says it is done. The run ends when the steps do, or fails
// after a bound no quiet machine comes near.
class Script {
public:
    using Step = std::function<bool()>;
    Script(host::WindowHost& host, std::vector<Step> steps) : host_(host), steps_(std::move(steps)) {}
    void start() {
        timer_ = RunLoop::main().scheduleTimer(0.02, true, [this](Timer&) { poll(); });
    }
    bool finished() const { return next_ == steps_.size(); }
    size_t reached() const { return next_; }

private:
    void poll() {
        if (++polls_ > 3000 || finished() || ::testing::Test::HasFatalFailure()) return stop();
        if (steps_[next_]()) ++next_;
        if (finished()) stop();
    }
    void stop() {
        timer_->invalidate();
        host_.quit();
    }
    host::WindowHost& host_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    int polls_ = 0;
    TimerRef timer_;
};

}  // namespace

// A minimised spell: how the desktop says the window is back, and whether
// a view changed meanwhile. Without that change only parts of the screen
// are marked while minimised (an animation step, a slider the desktop
// moves), so the whole screen is drawn at the return only if the return
// itself marks it.
struct Spell {
    const char* name;
    Uint8 returnEvent;
    bool viewChanged;
};

void PrintTo(const Spell& s, std::ostream* os) { *os << s.name; }

class WindowHostDrawing : public ::testing::TestWithParam<Spell> {};

TEST_P(WindowHostDrawing, DrawsNothingInTheBackgroundAndOneWholeFrameAtTheReturn) {
    const Spell spell = GetParam();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto& app = Application::shared();
    app.reset();
    host::WindowHost host;
    ASSERT_TRUE(host.open("drawing test")) << host.error();

    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();
    auto top = std::make_shared<Probe>(Rect(0, 0, 320, 40));
    auto bottom = std::make_shared<Probe>(Rect(0, 400, 320, 80));
    top->setBackgroundColor(Color::rgb(200, 40, 40));
    bottom->setBackgroundColor(Color::rgb(40, 40, 200));
    window->addSubview(top);
    window->addSubview(bottom);

    // Started in the background (a session that restores the program minimised).
    app.enterBackground();
    int frames = 0, topDraws = 0, bottomDraws = 0, quietPolls = 0, afterPolls = 0;
    Script script(host, {
        // The first frame is drawn all the same: the window is shown with it,
        // and the desktop's word that it is shown brings the program back.
        [&] {
            if (host.framesPresented() < 1) return false;
            EXPECT_GE(bottom->draws, 1);
            if (app.isInBackground() || app.needsDisplay()) return false;
            pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
            return true;
        },
        [&] {
            if (!app.isInBackground()) return false;
            EXPECT_FALSE(app.needsDisplay()) << "the spell must start from a drawn screen";
            frames = host.framesPresented();
            topDraws = top->draws;
            bottomDraws = bottom->draws;
            return true;
        },
        // Minimised: the top strip changes again and again.
        [&] {
            EXPECT_EQ(frames, host.framesPresented()) << "a frame was drawn in the background";
            app.setNeedsDisplayInRect(Rect(0, 0, 320, 40));
            if (spell.viewChanged && quietPolls % 3 == 2) top->setBackgroundColor(Color::rgb(40, 200, 40 + quietPolls));
            if (++quietPolls < 10) return false;
            EXPECT_TRUE(app.needsDisplay()) << "the skipped change must stay marked";
            EXPECT_EQ(spell.viewChanged, !app.damage().has_value());
            pushWindowEvent(spell.returnEvent);
            return true;
        },
        // One frame, of the whole screen: the bottom, untouched while
        // minimised, is drawn too.
        [&] {
            if (host.framesPresented() == frames) return false;
            EXPECT_FALSE(app.isInBackground());
            EXPECT_EQ(frames + 1, host.framesPresented());
            EXPECT_EQ(topDraws + 1, top->draws);
            EXPECT_EQ(bottomDraws + 1, bottom->draws) << "the return did not redraw the whole screen";
            EXPECT_FALSE(app.needsDisplay());
            return true;
        },
        // And no other: each poll runs after the turn before it has drawn
        // whatever was marked.
        [&] {
            EXPECT_EQ(frames + 1, host.framesPresented()) << "a second frame after the return";
            return ++afterPolls == 3;
        },
    });
    script.start();
    EXPECT_EQ(0, host.run());
    EXPECT_TRUE(script.finished()) << "stuck at step " << script.reached()
                                   << (app.isInBackground() ? ", in the background" : "");
    app.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Returns, WindowHostDrawing,
    ::testing::Values(Spell{"Restored", SDL_WINDOWEVENT_RESTORED, false}, Spell{"Shown", SDL_WINDOWEVENT_SHOWN, false},
                      Spell{"RestoredAfterAViewChanged", SDL_WINDOWEVENT_RESTORED, true}),
    [](const ::testing::TestParamInfo<Spell>& info) { return std::string(info.param.name); });
