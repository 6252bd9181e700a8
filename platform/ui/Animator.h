#pragma once
// Internal: the engine behind Animation. Views report property changes here.
#include <functional>
#include <memory>

#include "platform/graphics/Image.h"
#include "platform/ui/Types.h"

namespace kvn::ui {

enum class AnimProp { Frame, Alpha, Scale, Position, Flip };

class Animator {
public:
    static Animator& shared();
    // Called by View setters after the model value changed from `from`.
    void frameChanged(View* v, const Rect& from, const Rect& to);
    void alphaChanged(View* v, double from, double to);
    void scaleChanged(View* v, double from, double to);
    void addRepeatingPosition(View* v, Point from, Point to, double duration);
    void addFlip(View* v, ImageRef snapshot, double duration);
    // Removes every animation of v (and, with deep, of its subtree).
    void removeAll(View* v, bool deep);
    bool hasAnimation(const View* v, AnimProp p) const;
    bool anyRunning() const;
    bool anyVisibleRunning() const;
    // Advances every animation to the loop clock's now.
    void tick();
    // Something on screen changed: a parked animator (all its animations
    // invisible) starts ticking again, unless the application is in the
    // background; back from it, one step runs before the next frame.
    void wake();
    // Runs on every wake until it returns false (a parked spinner checks
    // whether it can be seen again).
    void addWakeHook(std::function<bool()> hook);

    struct Impl;
    Animator();
private:
    std::unique_ptr<Impl> d_;
};

}  // namespace kvn::ui
