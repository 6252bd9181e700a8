#pragma once
// A real window manager (openbox) on a virtual display, for runs that need
// what one does: minimising and restoring a window at xdotool's request.
// Shared by the media-controls process test and the background benchmark;
// needs no GoogleTest, and leaves Xlib's macros out of the includer.
#include <sys/types.h>

#include <string>

#include "XSession.h"

namespace kvn::xsession {

// openbox on a display for as long as this object lives; the constructor
// returns once it manages the display's windows, or once `seconds` have
// passed (then ok() is false).
class WindowManager {
public:
    // home: a folder of its own for openbox's HOME.
    WindowManager(const std::string& display, XClient& x, const std::string& home, double seconds = 60);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ok() const { return ok_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

}  // namespace kvn::xsession
