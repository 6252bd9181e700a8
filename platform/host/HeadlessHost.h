#pragma once
// The headless host for tests: renders the application's windows into an
// image with no display, saves PNG screenshots, runs the main loop on a
// virtual clock, and injects taps, drags (with or without a fling) and typing.
// Create one per test on the test's thread: it adopts that thread as the main
// loop's, installs a ManualClock and resets the Application.
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Application.h"

namespace kvn::host {

class HeadlessHost {
public:
    HeadlessHost();
    ~HeadlessHost();

    ManualClock& clock() { return *clock_; }
    // Moves the virtual clock, firing timers and animations on the way.
    void advance(double seconds);
    void runPending();

    // A fresh 320x480 frame of the screen (also clears the dirty flag).
    ImageRef render();
    bool screenshot(const std::string& pngPath);

    // Touches in screen points. tap = down, 50 ms, up.
    void tap(ui::Point p);
    void touchDown(ui::Point p);
    void touchMove(ui::Point p);
    void touchUp(ui::Point p);
    // A straight drag in `steps` moves over `seconds`. With fling the finger
    // lifts while moving (the scroll view decelerates); without, it rests
    // 0.2 s before lifting.
    void drag(ui::Point from, ui::Point to, double seconds = 0.3, int steps = 10, bool fling = true);

    // Typing into the focused text field.
    void type(const std::string& utf8);
    void pressKey(ui::Key k);

private:
    std::shared_ptr<ManualClock> clock_;
};

}  // namespace kvn::host
