#pragma once
// The SDL2 window host: shows the 320x480 screen in a resizable window,
// scaled up by whole factors when the display is large; the mouse acts as a
// finger, the keyboard types into the focused text field (Ctrl+V pastes from
// the desktop clipboard), media keys become remote-control events, and
// minimising the window enters the background. It draws only when the screen
// is dirty (a visible change or a visible animation) and the application is
// in the foreground, and otherwise sleeps until the next timer or event, so
// an idle or minimised window uses no CPU for drawing. The first frame is
// always drawn (the window is shown with it). While in the background the
// screen stays marked; the return to the foreground (restored or shown)
// marks it whole, so the next frame is drawn whole from the current state.
// Later frames redraw only the damaged part of the kept last frame.
// SDL is initialised here and nowhere else. Runs on the main thread.
#include <memory>
#include <string>

namespace kvn::host {

class WindowHost {
public:
    WindowHost();
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Creates the window; false when no display is usable (error() says
    // why; nothing is logged). SDL's offscreen and dummy video drivers draw
    // nowhere: they are used only when asked for through SDL_VIDEODRIVER
    // (tests, Xvfb runs), never as a fall-back for a missing display.
    bool open(const std::string& title = "");
    // Why open() failed; empty after a successful open.
    const std::string& error() const;
    // Whether open() failed for want of a display (rather than a broken one).
    bool noDisplay() const;
    // Launches the application (its delegate must be set) and runs until the
    // window closes or quit() is called. Returns the exit status.
    int run();
    // Ends run() from the main loop (any thread may call it).
    void quit();
    // Frames presented so far (the benchmark checks idleness with it).
    int framesPresented() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kvn::host
