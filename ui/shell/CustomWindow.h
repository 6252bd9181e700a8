#pragma once
// The invisible window over the status bar: a touch on it takes the user to
// the playing station (the now-playing strip's jump). Main loop only.
#include "platform/ui/Window.h"

namespace kvn {

class CustomWindow : public ui::Window {
public:
    // initWithFrame: the given frame is ignored; the window always covers the
    // 20-point status bar, one level above it, with empty contents.
    explicit CustomWindow(const ui::Rect& ignored = ui::Rect());
    void touchesEnded(const ui::Touch& t) override;
};

}  // namespace kvn
