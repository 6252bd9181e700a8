#pragma once
// View animations on the main loop's clock (tests drive it with a ManualClock
// and RunLoop::advance). Inside a block, the animatable setters of View
// (frame, centre, alpha, scale) record an animation from the value on screen
// to the new value; the model value changes at once. The did-stop callback
// runs once per block when all its animations ended, with finished = false
// when one was interrupted (a new animation of the same property, a plain set
// outside a block, removal from the tree or removeAllAnimations).
// Animations tick at 60 Hz only while one can be seen: with none on screen,
// or with the application in the background, the ticker parks and only the
// ends of finite animations stay scheduled. Positions follow the clock, so
// at the return to the foreground (which marks the screen) each animation
// is where its start and duration say, a repeating one mid-cycle.
// Main loop only.
#include <functional>
#include <string>

#include "platform/ui/Types.h"

namespace kvn::ui {

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

class Animation {
public:
    using DidStop = std::function<void(const std::string& name, bool finished)>;

    // beginAnimations:context: ... commitAnimations. Blocks nest; the
    // innermost block's settings apply.
    static void begin(const std::string& name = "");
    static void setDuration(double seconds);   // default 0.2
    static void setDelay(double seconds);
    static void setCurve(AnimationCurve c);
    static void setDidStop(DidStop cb);
    static void commit();
    static bool inBlock();

    // animateWithDuration:delay:options:animations:completion:
    static void animate(double duration, const std::function<void()>& changes,
                        std::function<void(bool finished)> completion = {}, double delay = 0,
                        AnimationCurve curve = AnimationCurve::EaseInOut);
    // Runs changes with no animation even inside a block.
    static void withoutAnimation(const std::function<void()>& changes);

    // The flip-from-right transition: view shows its old look turning away,
    // then the new look (after changes) turning in.
    static void flipFromRight(View* view, double duration, const std::function<void()>& changes,
                              std::function<void(bool finished)> completion = {});

    // Running animations (hosts: redraw while a visible one runs).
    static bool anyRunning();
    static bool anyVisibleRunning();
};

}  // namespace kvn::ui
