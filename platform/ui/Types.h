#pragma once
// Shared small types of the view toolkit (namespace kvn::ui).
#include <memory>

#include "platform/graphics/Geometry.h"

namespace kvn::ui {

using gfx::Color;
using gfx::EdgeInsets;
using gfx::Point;
using gfx::Rect;
using gfx::Size;

constexpr double kScreenWidth = 320;
constexpr double kScreenHeight = 480;
constexpr double kStatusBarHeight = 20;

class View;
class Window;
using ViewRef = std::shared_ptr<View>;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger (the mouse). Positions are in screen points.
struct Touch {
    TouchPhase phase = TouchPhase::Began;
    Point screenLocation;
    Point previousScreenLocation;
    Point startScreenLocation;    // where the finger went down
    int tapCount = 1;
    double timestamp = 0;         // main loop clock
    std::weak_ptr<View> view;     // the view the touch began in
    // Position in a view's own coordinate space.
    Point locationIn(const View* v) const;
    Point previousLocationIn(const View* v) const;
};

}  // namespace kvn::ui
